#pragma once
#include <QAbstractListModel>
#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "platform/screennavigator.h"

class QQuickItem;
class QVariantAnimation;

// One screen on a stack: the component that builds it (or the address of its
// file, compiled when the screen is first built), the values it is built
// with, its identity (empty: none) and the navigator it receives. The view
// builds the screen's item once, giving the navigator to the item's
// `navigator` property when the screen declares one. `translation` is the
// screen's horizontal offset, which the stack animates.
class StackedScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Screens are pushed through a navigator")
    Q_PROPERTY(QString identity READ identity CONSTANT)
    Q_PROPERTY(ScreenNavigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(bool hasBackButton READ hasBackButton CONSTANT)
    Q_PROPERTY(qreal translation READ translation NOTIFY translationChanged)

public:
    StackedScreen(QQmlComponent* component, const QVariantMap& properties, const QString& identity,
                  ScreenNavigator* navigator, bool hasBackButton, QObject* parent = nullptr);
    StackedScreen(const QUrl& source, const QVariantMap& properties, const QString& identity,
                  ScreenNavigator* navigator, bool hasBackButton, QObject* parent = nullptr);

    QQmlComponent* component() const { return m_component.data(); }
    QVariantMap properties() const { return m_properties; }
    QString identity() const { return m_identity; }
    ScreenNavigator* navigator() const { return m_navigator.data(); }
    bool hasBackButton() const { return m_hasBackButton; }
    qreal translation() const { return m_translation; }
    void setTranslation(qreal x);

    // Builds the screen's item under `parent` (which owns it); null, with a
    // logged error, when the component cannot be built.
    Q_INVOKABLE QQuickItem* build(QQuickItem* parent);

signals:
    void translationChanged();

private:
    QPointer<QQmlComponent> m_component;
    QUrl m_source;
    QVariantMap m_properties;
    QString m_identity;
    QPointer<ScreenNavigator> m_navigator;
    bool m_hasBackButton = false;
    qreal m_translation = 0;
};

// A stack of screens that slide in from the right: a tab's own navigation
// stack (which keeps its root) or the overlay stack above all tabs (which may
// empty; the layer under its bottom screen is `baseTranslation`).
//
// While a transition runs or a swipe is dragged the stack is busy: requests
// made through whenIdle() wait and then run in order, and a screen is removed
// by reference once its own animation ends.
class ScreenStack : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Stacks belong to the tab container")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(StackedScreen* top READ top NOTIFY countChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged)
    // The offset of the layer under the bottom screen.
    Q_PROPERTY(qreal baseTranslation READ baseTranslation NOTIFY baseTranslationChanged)

public:
    enum Role { ScreenRole = Qt::UserRole + 1 };

    static constexpr double kPushDuration = 0.35;
    static constexpr double kPopDuration = 0.3;
    static constexpr double kSwipeCompleteDuration = 0.25;
    static constexpr double kSwipeSnapBackDuration = 0.2;
    static constexpr qreal kUnderShift = -0.3;           // x the width
    static constexpr qreal kSwipeDistance = 0.4;         // x the width
    static constexpr qreal kSwipeVelocity = 800;         // per second

    // `minimumCount` screens always stay: 1 keeps a navigation stack's root,
    // 0 lets the overlay stack empty.
    explicit ScreenStack(int minimumCount = 1, QObject* parent = nullptr);
    ~ScreenStack() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_screens.size()); }
    StackedScreen* top() const { return m_screens.isEmpty() ? nullptr : m_screens.constLast(); }
    Q_INVOKABLE StackedScreen* at(int index) const;
    const QList<StackedScreen*>& screens() const { return m_screens; }
    // The lowest screen with that identity; -1 when none (an empty identity never matches).
    int indexOfIdentity(const QString& identity) const;
    bool canPop() const { return count() > m_minimumCount; }

    qreal width() const { return m_width; }
    void setWidth(qreal width);
    qreal baseTranslation() const { return m_baseTranslation; }

    bool busy() const { return m_animation || m_dragging; }
    // Runs `request` now when the stack is idle and nothing waits before it;
    // otherwise after the running transition, in the order of the requests.
    void whenIdle(std::function<void()> request);

    // These act at once; callers that may meet a running transition go
    // through whenIdle().
    // The first screen, shown without animation.
    void setRoot(StackedScreen* screen);
    // Puts `screen` on top (the stack takes it); the screen under it, or the
    // base layer, moves aside by 0.3 x the width.
    void push(StackedScreen* screen, bool animated);
    // Removes the top screen; false when it may not (empty, or the root).
    bool pop(bool animated);
    // Brings the screen at `index` back to the top: the screens above the one
    // right over it go at once, silently, then that one is popped.
    bool popTo(int index, bool animated);

    // The left-edge swipe: false when busy or there is nothing to pop; the
    // gesture then does nothing at all.
    bool beginDrag();
    void dragChanged(qreal translation);
    // True when the swipe goes back (it then completes), false when it snaps back.
    bool endDrag(qreal translation, qreal velocity, bool cancelled);
    bool isDragging() const { return m_dragging; }
    // The screen whose removal is animating, if any.
    StackedScreen* leaving() const { return m_leaving.data(); }

signals:
    void countChanged();
    void busyChanged();
    void widthChanged();
    void baseTranslationChanged();
    void pushed(StackedScreen* screen);
    // A screen left by a pop or a completed swipe (popTo's silent removals
    // do not report).
    void popped();

private:
    struct Move {
        QPointer<StackedScreen> screen;  // null: the base layer
        bool base = false;
        qreal from = 0;
        qreal to = 0;
    };
    Move moveOf(int index, qreal to) const;  // index -1: the base layer
    void apply(const Move& move, qreal progress);
    void animate(double seconds, QEasingCurve::Type curve, QList<Move> moves, std::function<void()> done);
    void finishAnimation();
    void updateBusy();
    void setBaseTranslation(qreal x);
    void removeScreen(StackedScreen* screen, bool report);
    void drain();

    int m_minimumCount;
    QList<StackedScreen*> m_screens;
    qreal m_width = 0;
    qreal m_baseTranslation = 0;
    bool m_dragging = false;
    QVariantAnimation* m_animation = nullptr;
    QList<Move> m_moves;
    QPointer<StackedScreen> m_leaving;
    std::function<void()> m_done;
    std::deque<std::function<void()>> m_waiting;
    bool m_draining = false;
    bool m_reportedBusy = false;
};
