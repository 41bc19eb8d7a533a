#pragma once

// The settings screens' C++ types for QML, under "Brelo.Core": the passcode
// manager as the singleton "PasscodeManager", the colour arithmetic as
// "ColorSpectrum", and the view models. Once per process, before the first
// settings screen loads.
namespace SettingsQml {
void registerTypes();
}
