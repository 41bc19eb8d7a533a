#pragma once

// The call service and the call screens' text helper as types of "Brelo.Core".
namespace CallsQml {
void registerTypes();
}
