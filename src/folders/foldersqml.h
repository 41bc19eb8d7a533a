#pragma once

// The folder screens' C++ types for QML, under "Brelo.Core". Once per
// process, before the first folder screen loads.
namespace FoldersQml {
void registerTypes();
}
