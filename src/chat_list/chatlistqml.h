#pragma once

// The chats tab's types for QML, under "Brelo.Core".
namespace ChatListQml {
void registerTypes();
}
