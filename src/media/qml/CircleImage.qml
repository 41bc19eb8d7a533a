import QtQuick
import Brelo.Media

// A remote picture scaled to fill a circle (cropped, proportions kept),
// loaded through the image cache like every remote picture. `ready` turns
// true once the picture is there; until then nothing is drawn, so a
// placeholder below shows through.
CachedAsyncImage {
    property url source
    url: source
    fillMode: PaintedPicture.Fill
    radius: Math.min(width, height) / 2
}
