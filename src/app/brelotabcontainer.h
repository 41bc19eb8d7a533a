#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "app/screenstack.h"

class UIKitNavigator;

// The signed-in window's tabs: one navigation stack per tab, of which only
// the selected one shows, and one stack of overlay screens above all tabs and
// the tab bar, shared by every tab. The view (BreloTabContainerView.qml)
// draws the stacks, the tab bar and the swipe; everything it shows follows
// the state here, so the navigation works without a window too.
//
// An overlay pushed over the tabs moves the tab layer aside by 0.3 x the
// width (`overlays.baseTranslation`); popping brings it back. Navigation
// requests that meet a running transition or swipe wait for its end.
class BreloTabContainer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTabIndex READ currentTabIndex NOTIFY currentTabIndexChanged)
    Q_PROPERTY(int tabCount READ tabCount NOTIFY tabsChanged)
    Q_PROPERTY(ScreenStack* overlays READ overlays CONSTANT)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged)
    // The search state last applied to the tab bar (the bar slides away while true).
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY isSearchActiveChanged)
    // What a tab bar item shows instead of its own symbol, by item index (as
    // a string): {"image": data URL of the round thumbnail} or {"symbol": name}.
    Q_PROPERTY(QVariantMap itemImages READ itemImages NOTIFY itemImagesChanged)

public:
    static constexpr int kAvatarThumbSize = 28;
    static constexpr double kSearchSpringDuration = 0.42;

    explicit BreloTabContainer(QObject* parent = nullptr);
    ~BreloTabContainer() override;

    // The tabs' navigation stacks in tab order (the container takes them);
    // `selectedIndex` is shown first when it names one of them, else the
    // first. Once only.
    void setNavigationControllers(const QList<ScreenStack*>& controllers, int selectedIndex);
    // One tab per root, in order: a navigator and a navigation stack whose
    // root is built with that navigator. A root is a component, or a map
    // {"source": the address of its file, "properties": the values it is
    // built with}, compiled when the root is first built. Once only.
    Q_INVOKABLE void makeTabs(const QVariantList& rootComponents, int selectedIndex);

    int tabCount() const { return int(m_navControllers.size()); }
    Q_INVOKABLE ScreenStack* navigationController(int index) const;
    Q_INVOKABLE QObject* navigatorObject(int index) const;
    UIKitNavigator* navigator(int index) const;
    int currentTabIndex() const { return m_currentTabIndex; }
    ScreenStack* overlays() const { return m_overlays; }
    qreal width() const { return m_width; }
    void setWidth(qreal width);

    // Shows another tab; an index out of range or the shown one does nothing.
    // Overlays stay where they are.
    Q_INVOKABLE void selectTab(int index);

    // Overlays. Each request waits while a transition or swipe runs.
    Q_INVOKABLE void pushOverlay(StackedScreen* screen, bool animated);
    Q_INVOKABLE void popOverlay(bool animated);
    // Pops `screen` only if it is still the top overlay when the request runs
    // (the back button of a screen never takes another one with it).
    Q_INVOKABLE void popOverlayScreen(StackedScreen* screen, bool animated);
    // Brings the lowest overlay with `identity` back to the top; false when no
    // overlay has it. While a transition runs the answer is for the overlays
    // that are not leaving, and the pop waits for the end.
    Q_INVOKABLE bool popToIdentity(const QString& identity, bool animated);
    int overlayCount() const { return m_overlays->count(); }
    QStringList overlayIdentities() const;
    // Runs `request` once no overlay transition or swipe is under way.
    void whenIdle(std::function<void()> request);

    // The desktop's ways back (Escape, Alt+Left, the mouse's back button):
    // the top overlay, else the shown tab's own stack.
    Q_INVOKABLE void goBack();
    // Whether goBack() has anything to do right now.
    Q_INVOKABLE bool canGoBack() const;

    // The left-edge swipe over the overlays; `translation` and `velocity`
    // are horizontal, in the view's units.
    Q_INVOKABLE bool beginEdgePan();
    Q_INVOKABLE void updateEdgePan(qreal translation);
    Q_INVOKABLE bool endEdgePan(qreal translation, qreal velocity);
    Q_INVOKABLE void cancelEdgePan(qreal translation);

    // A long press (or a secondary click) on the tab bar at x of a bar
    // `barWidth` wide holding `itemCount` items: the third slot, where the
    // profile tab stands, asks for the account switcher.
    Q_INVOKABLE void handleLongPress(qreal x, qreal barWidth, int itemCount);

    Q_INVOKABLE void setSearchActive(bool active);
    bool isSearchActive() const { return m_isSearchActive; }

    // Puts the avatar at `urlString` (a round 28 pt thumbnail) on the tab bar
    // item `index`, or `fallbackSymbol` when there is no address. The item
    // keeps what it shows while the picture loads; the same address is not
    // loaded twice in a row and a late answer for an older address is dropped.
    Q_INVOKABLE void setProfileAvatar(const QString& urlString, int index, const QString& fallbackSymbol);
    QVariantMap itemImages() const { return m_itemImages; }
    QString loadedAvatarUrl() const { return m_loadedAvatarUrl; }

    // `image` scaled to fill a circle of `size` (cropped, proportions kept),
    // transparent outside it.
    static QImage circularThumb(const QImage& image, int size);

signals:
    void currentTabIndexChanged();
    void tabsChanged();
    void widthChanged();
    void isSearchActiveChanged();
    void itemImagesChanged();
    // After a tab change, with the new index.
    void tabChanged(int index);
    void profileLongPress();
    // After every push (true) and every removal by a pop or a completed swipe
    // (whether any overlay is left).
    void overlayChanged(bool shown);

private:
    void setItemImage(int index, const QVariantMap& value);

    QList<ScreenStack*> m_navControllers;
    QList<UIKitNavigator*> m_navigators;
    int m_currentTabIndex = 0;
    ScreenStack* m_overlays = nullptr;
    qreal m_width = 0;
    bool m_isSearchActive = false;
    QVariantMap m_itemImages;
    QString m_loadedAvatarUrl;
};
