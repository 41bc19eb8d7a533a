#pragma once

// The profiles subsystem's C++ types for QML, under "Brelo.Core": the view
// models of the profile hub, the own-profile editor and another user's
// profile.
namespace ProfilesQml {
void registerTypes();
}  // namespace ProfilesQml
