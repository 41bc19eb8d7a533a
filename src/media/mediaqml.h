#pragma once
// The media types for QML, under "Brelo.Core": the player, the now-playing
// model, the downloader, the bubbles' view models and the waveform maths.
namespace MediaQml {
void registerTypes();
}  // namespace MediaQml
