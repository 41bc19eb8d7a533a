/*
 * Holds the state behind a tabbed window: a navigation stack for each tab, a shared overlay stack
 * above them, and the pictures on the tab bar's items. Tabs are built once, in makeTabs() or
 * straight through setNavigationControllers(), which takes over the stacks and gives them the
 * current width. Overlay requests go through whenIdle(), so their code may run long after the call
 * and looks up its target again at that point. Swipe calls go to the overlay stack directly. The
 * avatar arrives asynchronously and is matched against the address asked for last.
 */
#include "app/brelotabcontainer.h"

#include <QBuffer>
#include <QJSValue>
#include <QCoroTask>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <cmath>

#include "app/uikitnavigator.h"
#include "media/imagecache.h"
#include "platform/log.h"
#include "platform/mediaurl.h"

namespace {
// The thumbnail is drawn at twice its size so its edge stays smooth on
// high-density screens.
constexpr int kThumbScale = 2;

// Encodes the picture as PNG in memory, so a view can take it as an image address without a file
// on disk.
QString dataUrl(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}
}  // namespace

BreloTabContainer::BreloTabContainer(QObject* parent) : QObject(parent), m_overlays(new ScreenStack(0, this)) {
    connect(m_overlays, &ScreenStack::pushed, this, [this] { emit overlayChanged(true); });
    connect(m_overlays, &ScreenStack::popped, this, [this] { emit overlayChanged(m_overlays->count() > 0); });
}

BreloTabContainer::~BreloTabContainer() = default;

// The guard looks at the list of stacks, so a call that added none does not count as having made
// the tabs. The container becomes the parent of each stack and thereby its owner.
void BreloTabContainer::setNavigationControllers(const QList<ScreenStack*>& controllers, int selectedIndex) {
    if (!m_navControllers.isEmpty()) {
        Log::ui().error(QStringLiteral("Tab container: tabs are made once"));
        return;
    }
    // A null entry is skipped and closes the gap: of {A, null, B}, B becomes tab 1, and
    // `selectedIndex` counts the stacks that were kept.
    for (ScreenStack* stack : controllers) {
        if (!stack)
            continue;
        stack->setParent(this);
        // setWidth() reaches only stacks already in the list, so a width set before the tabs
        // existed is handed on here.
        stack->setWidth(m_width);
        m_navControllers.append(stack);
    }
    // Checked after the loop because tabCount() counts the list just filled. An index out of range
    // leaves tab 0 selected, and the first selection does not emit tabChanged.
    if (selectedIndex >= 0 && selectedIndex < tabCount() && selectedIndex != m_currentTabIndex) {
        m_currentTabIndex = selectedIndex;
        emit currentTabIndexChanged();
    }
    emit tabsChanged();
}

void BreloTabContainer::makeTabs(const QVariantList& rootComponents, int selectedIndex) {
    // Tested here as well as in setNavigationControllers(), since the loop below would already
    // have created stacks and added navigators before that call refused.
    if (!m_navControllers.isEmpty()) {
        Log::ui().error(QStringLiteral("Tab container: tabs are made once"));
        return;
    }
    QList<ScreenStack*> stacks;
    for (const QVariant& v : rootComponents) {
        // The navigator comes first because the root screen is built with it; it learns its stack
        // only after that stack has its root.
        auto* navigator = new UIKitNavigator(this);
        auto* stack = new ScreenStack(1, this);
        // A map written in QML can arrive wrapped in a QJSValue or as a plain QVariantMap.
        // Anything else gives an empty map, hence an empty source, and is treated as a component
        // below.
        const QVariantMap byAddress = v.metaType() == QMetaType::fromType<QJSValue>()
                                          ? v.value<QJSValue>().toVariant().toMap()
                                          : (v.metaType() == QMetaType::fromType<QVariantMap>() ? v.toMap() : QVariantMap());
        const QUrl source = byAddress.value(QStringLiteral("source")).toUrl();
        if (!source.isEmpty()) {
            stack->setRoot(new StackedScreen(source, byAddress.value(QStringLiteral("properties")).toMap(), QString(),
                                             navigator, false));
        } else {
            auto* root = qobject_cast<QQmlComponent*>(v.value<QObject*>());
            // The bad root is logged but its tab is still added, so the tabs after it keep their
            // index.
            if (!root)
                Log::ui().error(QStringLiteral("Tab container: a tab without a root screen"));
            stack->setRoot(new StackedScreen(root, {}, QString(), navigator, false));
        }
        navigator->setNavigationController(stack);
        m_navigators.append(navigator);
        stacks.append(stack);
    }
    setNavigationControllers(stacks, selectedIndex);
    // The navigators get the container only once all tabs are registered. Handlers of tabsChanged
    // therefore run before this, though navigator() already finds each one.
    for (UIKitNavigator* navigator : std::as_const(m_navigators))
        navigator->setTabContainer(this);
}

ScreenStack* BreloTabContainer::navigationController(int index) const {
    return index >= 0 && index < tabCount() ? m_navControllers.at(index) : nullptr;
}

// Checked against its own list: tabs passed directly to setNavigationControllers() have a stack
// but no navigator here.
UIKitNavigator* BreloTabContainer::navigator(int index) const {
    return index >= 0 && index < m_navigators.size() ? m_navigators.at(index) : nullptr;
}

QObject* BreloTabContainer::navigatorObject(int index) const { return navigator(index); }

void BreloTabContainer::setWidth(qreal width) {
    if (width == m_width)
        return;
    m_width = width;
    m_overlays->setWidth(width);
    for (ScreenStack* stack : std::as_const(m_navControllers))
        stack->setWidth(width);
    emit widthChanged();
}

void BreloTabContainer::selectTab(int index) {
    if (index < 0 || index == m_currentTabIndex || index >= tabCount())
        return;
    // Stored before either signal, so handlers that read currentTabIndex already see the new tab.
    m_currentTabIndex = index;
    emit currentTabIndexChanged();
    emit tabChanged(index);
}

// ---- overlays

void BreloTabContainer::whenIdle(std::function<void()> request) { m_overlays->whenIdle(std::move(request)); }

void BreloTabContainer::pushOverlay(StackedScreen* screen, bool animated) {
    if (!screen)
        return;
    // Held by the stack from now on, also while the request waits.
    screen->setParent(m_overlays);
    // The request may run after a transition, and the screen could have been destroyed by then.
    QPointer<StackedScreen> guarded(screen);
    whenIdle([this, guarded, animated] {
        if (guarded)
            m_overlays->push(guarded, animated);
    });
}

void BreloTabContainer::popOverlay(bool animated) {
    whenIdle([this, animated] { m_overlays->pop(animated); });
}

void BreloTabContainer::popOverlayScreen(StackedScreen* screen, bool animated) {
    QPointer<StackedScreen> guarded(screen);
    whenIdle([this, guarded, animated] {
        // With two quick presses of one screen's back button, the second request finds another
        // screen on top and does nothing. The null test comes first, as a destroyed screen would
        // equal the null top of an empty stack.
        if (guarded && m_overlays->top() == guarded)
            m_overlays->pop(animated);
    });
}

bool BreloTabContainer::popToIdentity(const QString& identity, bool animated) {
    int index = m_overlays->indexOfIdentity(identity);
    if (m_overlays->busy()) {
        // The answer for the overlays that stay; the pop itself waits.
        if (index >= 0 && m_overlays->screens().at(index) == m_overlays->leaving())
            index = -1;
        if (index < 0)
            return false;
        // The index is looked up again when the pop runs, because the transition being waited for
        // can change the stack.
        whenIdle([this, identity, animated] {
            const int i = m_overlays->indexOfIdentity(identity);
            if (i >= 0)
                m_overlays->popTo(i, animated);
        });
        return true;
    }
    if (index < 0)
        return false;
    return m_overlays->popTo(index, animated);
}

QStringList BreloTabContainer::overlayIdentities() const {
    QStringList out;
    for (StackedScreen* s : m_overlays->screens())
        out << s->identity();
    return out;
}

bool BreloTabContainer::canGoBack() const {
    if (m_overlays->count() > 0)
        return true;
    const ScreenStack* stack = navigationController(m_currentTabIndex);
    return stack && stack->canPop();
}

void BreloTabContainer::goBack() {
    // What to pop is decided when the overlays are idle, not when the key was pressed. The tab's
    // own stack may have a transition of its own, so its pop waits a second time.
    whenIdle([this] {
        if (m_overlays->count() > 0) {
            m_overlays->pop(true);
            return;
        }
        if (ScreenStack* stack = navigationController(m_currentTabIndex)) {
            QPointer<ScreenStack> guarded(stack);
            stack->whenIdle([guarded] {
                if (guarded)
                    guarded->pop(true);
            });
        }
    });
}

// ---- gestures

bool BreloTabContainer::beginEdgePan() { return m_overlays->beginDrag(); }

void BreloTabContainer::updateEdgePan(qreal translation) { m_overlays->dragChanged(translation); }

bool BreloTabContainer::endEdgePan(qreal translation, qreal velocity) {
    return m_overlays->endDrag(translation, velocity, false);
}

void BreloTabContainer::cancelEdgePan(qreal translation) { m_overlays->endDrag(translation, 0, true); }

void BreloTabContainer::handleLongPress(qreal x, qreal barWidth, int itemCount) {
    // At least one item avoids a division by zero, and the negated comparison below also turns
    // away a NaN width.
    const int n = itemCount > 0 ? itemCount : 1;
    if (!(barWidth > 0))
        return;
    // Slots count from 0: with a bar 400 wide and 4 items, x = 250 gives 2.5, so slot 2, while x =
    // 300 is already slot 3.
    const double slot = std::floor(x / (barWidth / n));
    if (slot == 2)
        emit profileLongPress();
}

void BreloTabContainer::setSearchActive(bool active) {
    if (m_isSearchActive == active)
        return;
    m_isSearchActive = active;
    emit isSearchActiveChanged();
}

// ---- the profile tab's picture

void BreloTabContainer::setItemImage(int index, const QVariantMap& value) {
    // An equal value returns without a signal, so bindings on itemImages are not evaluated again
    // for nothing.
    const QString key = QString::number(index);
    if (m_itemImages.value(key).toMap() == value)
        return;
    m_itemImages.insert(key, value);
    emit itemImagesChanged();
}

void BreloTabContainer::setProfileAvatar(const QString& urlString, int index, const QString& fallbackSymbol) {
    if (index < 0 || index >= tabCount())
        return;
    const QUrl url = MediaURL::picture(urlString);
    if (url.isEmpty()) {
        // Forgetting the address also makes a load still under way fail its check below, so it
        // cannot replace the symbol.
        m_loadedAvatarUrl.clear();
        setItemImage(index, {{QStringLiteral("symbol"), fallbackSymbol}});
        return;
    }
    if (urlString == m_loadedAvatarUrl)
        return;
    // Recorded before the load is requested, since the answer is compared with it.
    m_loadedAvatarUrl = urlString;
    // The cache keeps the picture for every other view of the same address.
    QCoro::connect(ImageCache::shared().image(url), this, [this, urlString, index](const QImage& image) {
        // Only the answer for the address asked last counts; a failed load
        // leaves the item as it is.
        if (image.isNull() || m_loadedAvatarUrl != urlString)
            return;
        // 28 x 2 gives a thumbnail 56 pixels square.
        const QImage thumb = circularThumb(image, kAvatarThumbSize * kThumbScale);
        setItemImage(index, {{QStringLiteral("image"), dataUrl(thumb)}});
    });
}

QImage BreloTabContainer::circularThumb(const QImage& image, int size) {
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (image.isNull() || size <= 0 || image.width() <= 0 || image.height() <= 0)
        return out;
    // The larger ratio makes the picture cover the square. For 200 x 100 at size 56 the ratios are
    // 0.28 and 0.56, so it is drawn 112 x 56 from x = -28, and 28 pixels are cut off on each side.
    const qreal scale = std::max(qreal(size) / image.width(), qreal(size) / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF target((size - drawn.width()) / 2, (size - drawn.height()) / 2, drawn.width(), drawn.height());
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, size, size));
    painter.setClipPath(clip);
    painter.drawImage(target, image);
    return out;
}
