/*
 * Drives stacks of QML screens that slide sideways: it builds each screen's item and adds, moves
 * and removes screens. push(), pop() and endDrag() describe a transition as two moves, one for the
 * top screen and one for the layer beneath, and hand them to animate(). finishAnimation() puts
 * both at their ends, then runs the stored callback that removes a leaving screen. One transition
 * runs at a time: requests come through whenIdle(), and drain() starts the waiting ones once the
 * stack is idle.
 */
#include "app/screenstack.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantAnimation>
#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"

// ---- StackedScreen

StackedScreen::StackedScreen(QQmlComponent* component, const QVariantMap& properties, const QString& identity,
                             ScreenNavigator* navigator, bool hasBackButton, QObject* parent)
    : QObject(parent),
      m_component(component),
      m_properties(properties),
      m_identity(identity),
      m_navigator(navigator),
      m_hasBackButton(hasBackButton) {}

StackedScreen::StackedScreen(const QUrl& source, const QVariantMap& properties, const QString& identity,
                             ScreenNavigator* navigator, bool hasBackButton, QObject* parent)
    : StackedScreen(static_cast<QQmlComponent*>(nullptr), properties, identity, navigator, hasBackButton, parent) {
    m_source = source;
}

void StackedScreen::setTranslation(qreal x) {
    if (m_translation == x)
        return;
    m_translation = x;
    emit translationChanged();
}

// Creates the item in two phases, so that the initial values, the navigator and the parent are in
// place before Component.onCompleted runs. The item belongs to `parent`; its context, and a
// component compiled here, belong to this screen.
QQuickItem* StackedScreen::build(QQuickItem* parent) {
    // Given by address: compiled now, on the first build.
    if (!m_component && !m_source.isEmpty() && parent) {
        if (QQmlEngine* engine = qmlEngine(parent))
            m_component = new QQmlComponent(engine, m_source, QQmlComponent::PreferSynchronous, this);
    }
    // Also reached when `parent` has no engine, as the step above then leaves m_component null.
    if (!m_component || !parent) {
        Log::ui().error(QStringLiteral("Screen: nothing to build"));
        return nullptr;
    }
    if (!m_component->isReady()) {
        Log::ui().error(QStringLiteral("Screen: component not ready: %1").arg(m_component->errorString()));
        return nullptr;
    }
    // The screen sees what its pusher sees, plus its navigator.
    QQmlContext* outer = m_component->creationContext();
    if (!outer)
        outer = qmlContext(parent);
    if (!outer) {
        QQmlEngine* engine = qmlEngine(parent);
        outer = engine ? engine->rootContext() : nullptr;
    }
    if (!outer) {
        Log::ui().error(QStringLiteral("Screen: no QML context to build in"));
        return nullptr;
    }
    auto* context = new QQmlContext(outer, this);

    QObject* object = m_component->beginCreate(context);
    if (!object) {
        Log::ui().error(QStringLiteral("Screen: not built: %1").arg(m_component->errorString()));
        delete context;
        return nullptr;
    }
    // A screen that declares a navigator receives its own.
    QVariantMap properties = m_properties;
    // A screen may leave the property out; when it is there, this value replaces a `navigator`
    // entry of m_properties.
    if (object->metaObject()->indexOfProperty("navigator") >= 0)
        properties.insert(QStringLiteral("navigator"), QVariant::fromValue(m_navigator.data()));
    if (!properties.isEmpty())
        m_component->setInitialProperties(object, properties);
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        // A successful beginCreate() needs its completeCreate(), even for an object about to be
        // deleted.
        m_component->completeCreate();
        Log::ui().error(QStringLiteral("Screen: the component is not a visual item"));
        delete object;
        delete context;
        return nullptr;
    }
    item->setParentItem(parent);
    item->setParent(parent);
    m_component->completeCreate();
    return item;
}

// ---- ScreenStack

ScreenStack::ScreenStack(int minimumCount, QObject* parent)
    : QAbstractListModel(parent), m_minimumCount(std::max(0, minimumCount)) {}

ScreenStack::~ScreenStack() {
    // An animation stopped short of its end does not emit finished(), so the stored callback does
    // not run on a stack being destroyed.
    if (m_animation)
        m_animation->stop();
}

int ScreenStack::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ScreenStack::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || role != ScreenRole)
        return {};
    return QVariant::fromValue(m_screens.at(index.row()));
}

QHash<int, QByteArray> ScreenStack::roleNames() const { return {{ScreenRole, "screen"}}; }

StackedScreen* ScreenStack::at(int index) const {
    return index >= 0 && index < count() ? m_screens.at(index) : nullptr;
}

int ScreenStack::indexOfIdentity(const QString& identity) const {
    if (identity.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i)
        if (m_screens.at(i)->identity() == identity)
            return i;
    return -1;
}

void ScreenStack::setWidth(qreal width) {
    width = std::max<qreal>(0, width);
    if (width == m_width)
        return;
    const qreal old = m_width;
    m_width = width;
    // Keep every offset at the same share of the width.
    if (old > 0) {
        // From 400 to 800 wide, k is 2: a screen at -120 goes to -240. The ends of a running
        // transition are scaled too, or its next step would go by the old width.
        const qreal k = width / old;
        for (StackedScreen* s : std::as_const(m_screens))
            s->setTranslation(s->translation() * k);
        setBaseTranslation(m_baseTranslation * k);
        for (Move& m : m_moves) {
            m.from *= k;
            m.to *= k;
        }
    }
    emit widthChanged();
}

void ScreenStack::setBaseTranslation(qreal x) {
    if (m_baseTranslation == x)
        return;
    m_baseTranslation = x;
    emit baseTranslationChanged();
}

void ScreenStack::whenIdle(std::function<void()> request) {
    if (!request)
        return;
    // A request made from inside the one running now belongs to it.
    if (!busy() && (m_waiting.empty() || m_draining)) {
        // While drain() runs a request, a nested one runs at once, ahead of those waiting, unless
        // a transition has started; then it joins the back of the queue.
        request();
        return;
    }
    m_waiting.push_back(std::move(request));
}

void ScreenStack::drain() {
    if (m_draining)
        return;
    m_draining = true;
    // Stops as soon as a request starts a transition, whose end calls drain() again for the rest.
    while (!busy() && !m_waiting.empty()) {
        std::function<void()> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next();
    }
    m_draining = false;
}

void ScreenStack::setRoot(StackedScreen* screen) {
    // A stack that already has a screen ignores the call and does not take `screen`.
    if (!screen || !m_screens.isEmpty())
        return;
    screen->setParent(this);
    screen->setTranslation(0);
    beginInsertRows({}, 0, 0);
    m_screens.append(screen);
    endInsertRows();
    emit countChanged();
}

// Starts from the current offset, so a move made after a drag goes on from where the screen was
// left. `index` must be -1 or a valid row.
ScreenStack::Move ScreenStack::moveOf(int index, qreal to) const {
    Move m;
    if (index < 0) {
        m.base = true;
        m.from = m_baseTranslation;
    } else {
        m.screen = m_screens.at(index);
        m.from = m_screens.at(index)->translation();
    }
    m.to = to;
    return m;
}

void ScreenStack::apply(const Move& move, qreal progress) {
    // From 400 to 0, a progress of 0.25 gives 300. A progress of 1 sets the end directly, as the
    // unanimated paths do.
    const qreal x = move.from + (move.to - move.from) * progress;
    if (move.base)
        setBaseTranslation(x);
    else if (move.screen)
        move.screen->setTranslation(x);
}

void ScreenStack::push(StackedScreen* screen, bool animated) {
    if (!screen)
        return;
    if (m_screens.isEmpty() && m_minimumCount > 0) {
        setRoot(screen);
        return;
    }
    const int under = count() - 1;  // -1: the base layer
    const qreal shift = kUnderShift * m_width;
    screen->setParent(this);
    // At 400 wide, an animated screen enters the model at offset 400, just past the right edge, so
    // it is not shown in place first; the layer beneath goes to -120.
    screen->setTranslation(animated ? m_width : 0);
    beginInsertRows({}, count(), count());
    m_screens.append(screen);
    endInsertRows();
    emit countChanged();
    emit pushed(screen);

    if (!animated) {
        apply(moveOf(under, shift), 1);
        return;
    }
    Move in;
    in.screen = screen;
    in.from = m_width;
    in.to = 0;
    animate(kPushDuration, QEasingCurve::InOutQuad, {moveOf(under, shift), in}, {});
}

bool ScreenStack::pop(bool animated) {
    if (!canPop())
        return false;
    StackedScreen* leaving = top();
    // This is -1 when the last screen of an overlay leaves, and the base layer then slides back.
    const int under = count() - 2;
    if (!animated) {
        apply(moveOf(under, 0), 1);
        removeScreen(leaving, true);
        return true;
    }
    // Removed by reference once its own animation has ended.
    m_leaving = leaving;
    // m_leaving is set before this call because a zero duration finishes inside animate() and
    // clears it again. Until the end, count() and top() still include the leaving screen.
    animate(kPopDuration, QEasingCurve::InOutQuad, {moveOf(count() - 1, m_width), moveOf(under, 0)},
            [this, leaving = QPointer<StackedScreen>(leaving)] {
                if (leaving)
                    removeScreen(leaving, true);
            });
    return true;
}

bool ScreenStack::popTo(int index, bool animated) {
    if (index < 0 || index >= count())
        return false;
    if (index == count() - 1)
        return true;
    // With five screens and index 1, rows 4 and 3 go here and pop() takes row 2, so popped() is
    // emitted once.
    while (count() > index + 2)
        removeScreen(top(), false);
    pop(animated);
    return true;
}

bool ScreenStack::beginDrag() {
    if (busy() || !m_waiting.empty() || !canPop())
        return false;
    m_dragging = true;
    updateBusy();
    return true;
}

void ScreenStack::dragChanged(qreal translation) {
    if (!m_dragging || !canPop())
        return;
    const qreal p = std::max<qreal>(translation, 0);
    // At 400 wide, a drag of 100 gives a share of 0.25 and puts the layer beneath at -120 x 0.75 =
    // -90. A width of 0 counts as fully dragged, which avoids dividing by it.
    const qreal share = m_width > 0 ? std::min<qreal>(p / m_width, 1) : 1;
    top()->setTranslation(p);
    apply(moveOf(count() - 2, kUnderShift * m_width * (1 - share)), 1);
}

bool ScreenStack::endDrag(qreal translation, qreal velocity, bool cancelled) {
    if (!m_dragging)
        return false;
    // Not reported yet: animate() calls updateBusy() once its animation exists, so busyChanged()
    // does not flicker between drag and animation.
    m_dragging = false;
    if (!canPop()) {
        updateBusy();
        drain();
        return false;
    }
    // At 400 wide, the swipe goes back beyond 160, or at a velocity above 800 whatever the
    // distance.
    const bool complete =
        !cancelled && (std::max<qreal>(translation, 0) > kSwipeDistance * m_width || velocity > kSwipeVelocity);
    StackedScreen* leaving = top();
    const int under = count() - 2;
    if (complete) {
        m_leaving = leaving;
        animate(kSwipeCompleteDuration, QEasingCurve::OutQuad, {moveOf(count() - 1, m_width), moveOf(under, 0)},
                [this, leaving = QPointer<StackedScreen>(leaving)] {
                    if (leaving)
                        removeScreen(leaving, true);
                });
    } else {
        animate(kSwipeSnapBackDuration, QEasingCurve::OutQuad,
                {moveOf(count() - 1, 0), moveOf(under, kUnderShift * m_width)}, {});
    }
    updateBusy();
    // Needed after a zero duration, where animate() ends at once without draining; while an
    // animation runs, this starts nothing.
    drain();
    return complete;
}

// One progress value drives all the moves, which keeps the screens in step. They are held in
// m_moves so that setWidth() can rescale them midway.
void ScreenStack::animate(double seconds, QEasingCurve::Type curve, QList<Move> moves, std::function<void()> done) {
    m_moves = std::move(moves);
    m_done = std::move(done);
    const int ms = Clock::scaledMs(seconds);
    if (ms <= 0) {
        finishAnimation();
        updateBusy();
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(ms);
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const qreal progress = v.toReal();
        for (const Move& m : std::as_const(m_moves))
            apply(m, progress);
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        finishAnimation();
        // Idle is reported before the waiting requests run; one that starts a transition reports
        // busy anew.
        updateBusy();
        drain();
    });
    updateBusy();
    m_animation->start();
}

void ScreenStack::updateBusy() {
    if (busy() == m_reportedBusy)
        return;
    m_reportedBusy = busy();
    emit busyChanged();
}

void ScreenStack::finishAnimation() {
    // With a zero duration this is the only time the moves are applied.
    for (const Move& m : std::as_const(m_moves))
        apply(m, 1);
    m_moves.clear();
    m_leaving = nullptr;
    if (m_animation) {
        // The animation may be the sender of the signal being handled, so its deletion is
        // deferred. Clearing the pointer makes busy() false before the callback runs.
        m_animation->disconnect(this);
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    // m_done is emptied before the call, because removing a screen emits signals whose receivers
    // may start a transition with its own callback.
    if (std::function<void()> done = std::exchange(m_done, {}))
        done();
}

void ScreenStack::removeScreen(StackedScreen* screen, bool report) {
    const int index = int(m_screens.indexOf(screen));
    if (index < 0)
        return;
    beginRemoveRows({}, index, index);
    m_screens.removeAt(index);
    endRemoveRows();
    emit countChanged();
    // Deferred, so that receivers of popped() and the view's delegates do not meet a deleted
    // screen.
    screen->deleteLater();
    if (report)
        emit popped();
}
