/*
 * Shrinks a window's minimum and current size to its screen's available area, at once and again on
 * screen changes. Each fit starts from the minimum stored on the window at first, so one lowered
 * on a small screen rises again on a larger one.
 */
#include "app/windowfit.h"

#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWindow>

namespace WindowFit {
Sizes fit(QSize minimum, QSize size, QSize available) {
    if (available.isEmpty())
        return {minimum, size};
    // The minimum is bounded first so that growing to it stays within the area: minimum 800x600,
    // size 700x900 and area 1000x500 give 800x500 for both.
    const QSize min = minimum.boundedTo(available);
    QSize fitted = size.boundedTo(available);
    fitted = fitted.expandedTo(min);
    return {min, fitted};
}

namespace {
const char* kDesignedMinimum = "brelo_designedMinimumSize";

void apply(QWindow* window) {
    QScreen* screen = window->screen();
    if (!screen)
        return;
    const QSize designed = window->property(kDesignedMinimum).toSize();
    const Sizes sizes = fit(designed, window->size(), screen->availableGeometry().size());
    window->setMinimumSize(sizes.minimum);
    if (sizes.size != window->size())
        window->resize(sizes.size);
}

void followScreen(QWindow* window, QScreen* screen) {
    if (!screen)
        return;
    QPointer<QWindow> guarded(window);
    QObject::connect(screen, &QScreen::availableGeometryChanged, window, [guarded, screen] {
        // Connections to earlier screens remain, so signals from a screen the window has left are
        // ignored.
        if (guarded && guarded->screen() == screen)
            apply(guarded);
    });
}
}  // namespace

void keepOnScreen(QWindow* window) {
    if (!window)
        return;
    // Stored before apply() can lower it, and only once.
    if (!window->property(kDesignedMinimum).isValid())
        window->setProperty(kDesignedMinimum, window->minimumSize());
    apply(window);
    followScreen(window, window->screen());
    QObject::connect(window, &QWindow::screenChanged, window, [window](QScreen* screen) {
        apply(window);
        followScreen(window, screen);
    });
}
}  // namespace WindowFit
