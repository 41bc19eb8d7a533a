#pragma once
#include <QAnimationDriver>
#include <QPointer>
#include <QQuickWindow>
#include <functional>

// Animations that move only when the test steps them, by a fixed 16 ms of
// animation time at a step, each step drawn by the window before the next.
// A test that looks at the frames of an animation (where something stood in
// each frame of a slide) drives them so: on the clock, a busy machine may
// draw its first frame only after a short animation has ended, and the test
// would see no frame of it at all. Installed while it lives; every running
// animation of the thread (Qt Quick's and Qt's own) follows it, and the
// clock drives them again once it goes.
class AnimationSteps : public QAnimationDriver {
public:
    static constexpr int kStepMs = 16;

    explicit AnimationSteps(QQuickWindow* window);
    ~AnimationSteps() override;

    // Moves every running animation on by one step and waits until the
    // window has drawn it; false when it drew nothing within a few seconds.
    bool step();
    // Steps until `done` holds (asked before each step); false when it still
    // does not after `maxSteps` steps, or a step was not drawn.
    bool stepUntil(const std::function<bool()>& done, int maxSteps = 500);

    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override;

private:
    QPointer<QQuickWindow> m_window;
    qint64 m_elapsed = 0;
};
