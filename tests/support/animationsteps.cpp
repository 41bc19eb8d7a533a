#include "support/animationsteps.h"

#include <QCoreApplication>
#include <QSignalSpy>

AnimationSteps::AnimationSteps(QQuickWindow* window) : m_window(window) { install(); }

AnimationSteps::~AnimationSteps() { uninstall(); }

void AnimationSteps::start() {
    // Animation time while it runs counts from its start.
    m_elapsed = 0;
    QAnimationDriver::start();
}

bool AnimationSteps::step() {
    if (!m_window)
        return false;
    // Animations started since the last step join first (their start is
    // queued).
    QCoreApplication::processEvents();
    if (isRunning()) {
        m_elapsed += kStepMs;
        advance();
    }
    QSignalSpy drawn(m_window.data(), &QQuickWindow::frameSwapped);
    m_window->update();
    return drawn.wait(10000);
}

bool AnimationSteps::stepUntil(const std::function<bool()>& done, int maxSteps) {
    for (int i = 0; i < maxSteps; ++i) {
        if (done())
            return true;
        if (!step())
            return false;
    }
    return done();
}
