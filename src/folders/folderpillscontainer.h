#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "folders/keyedrowsmodel.h"

class QTimer;

// One tab of the folder strip: an id ("all" or a folder id) and its title.
struct FolderPillItem {
    QString id;
    QString title;
    friend bool operator==(const FolderPillItem&, const FolderPillItem&) = default;
};

// The folder tab strip without its look: the tabs as the strip shows them,
// the selection, the edit mode with its drag-to-reorder, the scroll position
// and auto-scroll. FolderPillsBar.qml draws it; everything it decides is here.
//
// State enters only through apply(); the owner hears back through
// selectRequested (a tab was picked), editModeRequested (long press or right
// click) and reorderRequested (once, when the owner ends edit mode after the
// order changed).
//
// Geometry: tabs sit in one row in the order of `pills`, each as wide as the
// view measured it (setItemWidth), with no gap between segments in normal
// mode and 4 px between pills in edit mode. Offsets are in content
// coordinates; contentX is the scroll offset.
class FolderPillsContainer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Rows: id, title, selected, slotX, slotWidth, lifted, wiggling, wiggleOffset.
    Q_PROPERTY(KeyedRowsModel* pills READ pills CONSTANT)
    Q_PROPERTY(QString currentSelectedId READ currentSelectedId NOTIFY stateChanged)
    Q_PROPERTY(bool currentIsEditing READ currentIsEditing NOTIFY stateChanged)
    Q_PROPERTY(QString draggingId READ draggingId NOTIFY dragChanged)
    Q_PROPERTY(qreal dragX READ dragX NOTIFY dragChanged)
    Q_PROPERTY(bool autoScrolling READ autoScrolling NOTIFY autoScrollChanged)
    Q_PROPERTY(qreal contentX READ contentX WRITE setContentX NOTIFY contentXChanged)
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal viewportWidth READ viewportWidth WRITE setViewportWidth NOTIFY viewportWidthChanged)

public:
    static constexpr qreal kPillSpacing = 4;
    static constexpr qreal kEdgeZone = 70;
    static constexpr qreal kMaxAutoScrollSpeed = 9;
    static constexpr double kEditLongPress = 0.35;
    static constexpr double kLiftPress = 0.18;
    static constexpr double kWiggleStep = 0.04;

    explicit FolderPillsContainer(QObject* parent = nullptr);
    ~FolderPillsContainer() override;

    // ---- state from the owner
    void apply(const QList<FolderPillItem>& items, const QString& selectedId, bool isEditing);
    // From QML: items as a list of {id, title} maps.
    Q_INVOKABLE void apply(const QVariantList& items, const QString& selectedId, bool isEditing);

    KeyedRowsModel* pills() { return &m_pills; }
    const QList<FolderPillItem>& currentItems() const { return m_items; }
    QStringList currentIds() const;
    QString currentSelectedId() const { return m_selectedId; }
    bool currentIsEditing() const { return m_editing; }
    int rebuildCount() const { return m_rebuilds; }

    // ---- geometry
    Q_INVOKABLE void setItemWidth(const QString& id, qreal width);
    qreal itemWidth(const QString& id) const;
    qreal slotX(int index) const;  // left edge of the tab at that index, current mode
    qreal contentWidth() const;
    qreal viewportWidth() const { return m_viewportWidth; }
    void setViewportWidth(qreal width);
    qreal contentX() const { return m_contentX; }
    void setContentX(qreal x);
    qreal maxContentX() const;
    // Where scrollSelectedIntoView would scroll: the selected tab's centre in
    // the middle of the strip, clamped to the content; none without a target.
    std::optional<qreal> scrollTarget() const;
    void scrollSelectedIntoView();

    // ---- normal mode
    // A segment was clicked (tap on a tab).
    Q_INVOKABLE void selectIndex(int index);
    // Left / Right with focus: the neighbouring tab.
    Q_INVOKABLE void selectNeighbour(int delta);
    // Press on the segments: held for 0.35 s it asks for edit mode; a release
    // before that (releaseSegments with the tab under the pointer) selects it.
    Q_INVOKABLE void pressSegments();
    Q_INVOKABLE void cancelSegmentsPress();
    Q_INVOKABLE void releaseSegments(int index);
    // Long press fired, or a right click: asks for edit mode when not editing.
    Q_INVOKABLE void requestEditMode();

    // ---- edit mode: pill gestures
    // Press on a pill: held for 0.18 s it lifts the pill.
    Q_INVOKABLE void pressPill(const QString& id);
    // Pointer moved while a pill is pressed: `contentPointX` in content
    // coordinates, `visibleX` in the strip's visible area; `beyondDragDistance`
    // lifts the pressed pill at once (mouse).
    Q_INVOKABLE void movePill(qreal contentPointX, qreal visibleX, bool beyondDragDistance);
    // Release (or cancel) of the pressed pill: drops a lifted pill, selects a
    // pill that was only clicked.
    Q_INVOKABLE void releasePill(bool cancelled = false);

    // The parts of the drag (tests drive them directly).
    bool pickUp(const QString& id);
    void dragTo(qreal contentPointX, qreal visibleX);
    void checkSwap(qreal contentPointX);
    void updateAutoScroll(qreal visibleX, qreal visibleWidth);
    Q_INVOKABLE void autoScrollTick();
    void stopAutoScroll();
    void drop();
    static qreal autoScrollSpeed(qreal visibleX, qreal visibleWidth);

    QString draggingId() const { return m_draggingId; }
    qreal dragX() const { return m_dragX; }
    bool autoScrolling() const { return m_autoScrollVelocity != 0; }
    qreal autoScrollVelocity() const { return m_autoScrollVelocity; }
    // Wiggle phase of each pill as last started (empty while not editing);
    // the lifted pill keeps still after a refresh during its drag.
    qreal wiggleOffset(const QString& id) const { return m_wiggleOffsets.value(id, -1); }
    bool isWiggling(const QString& id) const { return m_wiggleOffsets.contains(id); }

    int lightImpacts() const { return m_lightImpacts; }
    int mediumImpacts() const { return m_mediumImpacts; }

signals:
    void selectRequested(const QString& id);
    void editModeRequested();
    void reorderRequested(const QStringList& ids);
    // The view scrolls (animated) to x.
    void scrollRequested(qreal x);
    void impactOccurred(const QString& style);
    void rebuilt();
    void stateChanged();
    void dragChanged();
    void autoScrollChanged();
    void contentXChanged();
    void layoutChanged();
    void viewportWidthChanged();

private:
    void rebuild();
    void publishRows();
    void updateWiggle();
    void moveItem(int from, int to);
    void impact(const QString& style);
    void endDragWithoutDrop();
    void cancelPressTimer();
    // scrollSelectedIntoView on the next turn of the event loop, once.
    void scheduleScroll();

    KeyedRowsModel m_pills;
    QList<FolderPillItem> m_items;        // the strip's order
    QList<FolderPillItem> m_ownerItems;   // as the owner last gave them
    QString m_selectedId;
    bool m_editing = false;
    int m_rebuilds = 0;
    QHash<QString, qreal> m_widths;
    qreal m_viewportWidth = 0;
    qreal m_contentX = 0;
    bool m_scrollPending = false;
    // publishRows() runs again when a width arrives while it publishes (a
    // view measures a tab as its row changes).
    bool m_publishing = false;
    bool m_publishAgain = false;

    // gestures
    QPointer<QTimer> m_pressTimer;
    bool m_segmentsPressed = false;
    bool m_longPressFired = false;
    QString m_pressedPill;

    // drag
    QString m_draggingId;
    qreal m_dragX = 0;          // left edge of the lifted pill
    qreal m_autoScrollVelocity = 0;
    QHash<QString, qreal> m_wiggleOffsets;

    int m_lightImpacts = 0;
    int m_mediumImpacts = 0;
};
