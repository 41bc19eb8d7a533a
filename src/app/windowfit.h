#pragma once
#include <QSize>

class QWindow;

// The main window on the screen it opens on: its minimum size and its size
// never exceed the screen's available area (a large scale factor on a small
// screen would otherwise put the bottom of the window, and the tab bar with
// it, off the screen).
namespace WindowFit {
struct Sizes {
    QSize minimum;
    QSize size;
};
// `minimum` and `size` brought within `available`; an empty `available`
// (no screen yet) changes nothing.
Sizes fit(QSize minimum, QSize size, QSize available);

// Applies fit() to `window` now, with the minimum it was given, and again
// whenever it moves to another screen or that screen's available area
// changes.
void keepOnScreen(QWindow* window);
}  // namespace WindowFit
