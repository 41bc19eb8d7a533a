#pragma once
#include <QAbstractListModel>
#include <QCoroTask>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/messagechange.h"
#include "chat_model/messagerecords.h"
#include "chat_model/messagestore.h"
#include "conversation/messageactions.h"
#include "conversation/messagerowbuilder.h"
#include "media/voiceplayer.h"

class ChatService;

// The message list of one chat: a span of the rows the cache holds for it
// (the newest 100 at first, 50 more on top for every older page), kept in
// step with the cache's change notices row by row. Each notice names the ids
// it stored, removed or replaced, and the list applies just those: appended
// messages and older pages are inserted, a confirmed send replaces its row,
// a deletion removes one row, a change in place redraws one row. The span
// holds at most maxRows() rows: rows far from what is shown are dropped (the
// cache keeps them) and read again when the view comes back to them.
//
// The view reports its geometry (setViewport), the message at its top
// (setTopMessage) and whether the user is moving it (setUserScrolling), and
// asks the controller what to do; the controller answers with the position
// requests below. Offsets are measured from the top of the rows, without the
// insets. Rows are read in at either end only while the user moves the list
// (or while its rows do not fill the view); rows read in in front of the shown
// ones keep the message at the top of the view where it was, and the view's
// own motion after that pages no further: the user's next move does.
//
// The class is written in one file per concern: the rows and the model
// (chathistorylistcontroller.cpp), the cache's change notices
// (chathistorychanges.cpp), the span, its paging and the jumps
// (chathistorypaging.cpp), the remembered position
// (chathistoryscrollmemory.cpp), the row menu, taps and links
// (chathistorymenu.cpp), files and playback queues (chathistoryfiles.cpp).
class ChatHistoryListController : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to its screen")
    Q_PROPERTY(QString chatId READ chatId CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY isLoadingMoreChanged)
    Q_PROPERTY(bool hasMoreMessages READ hasMoreMessages NOTIFY hasMoreMessagesChanged)
    Q_PROPERTY(int unreadWhileScrolled READ unreadWhileScrolled NOTIFY unreadWhileScrolledChanged)
    Q_PROPERTY(bool scrollDownVisible READ scrollDownVisible NOTIFY scrollDownVisibleChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor badgeColor READ badgeColor NOTIFY appearanceChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY appearanceChanged)
    Q_PROPERTY(double bubbleCorners READ bubbleCorners NOTIFY appearanceChanged)
    Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)
    Q_PROPERTY(int window READ window NOTIFY countChanged)
    // Something is shown over the list (a sheet, an alert): no download alert then.
    Q_PROPERTY(bool presenting READ presenting WRITE setPresenting NOTIFY presentingChanged)
    // The download alert: {"title", "message", "retry", "cancel", "name"}; empty when none.
    Q_PROPERTY(QVariantMap downloadError READ downloadError NOTIFY downloadErrorChanged)

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        ClientIdRole,
        IsMineRole,
        StatusRole,  // "", "sending", "delivered", "read", "failed"
        KindRole,    // "text", "voice", "music", "file"
        LabelRole,   // rich text; empty: no label
        PlainTextRole,
        TimeRole,
        SenderNameRole,  // "" when none
        SenderColorRole,
        ShowAvatarRole,
        AvatarLetterRole,
        AvatarUrlRole,
        AvatarColorRole,
        BubbleColorRole,
        HasMediaRole,
        IsUploadingRole,
        LocalImageRole,  // image provider address of the photo being sent, or ""
        ImageUrlsRole,
        UrlCountRole,
        MediaWidthRole,
        MediaHeightRole,
        FileNameRole,
        FileSizeTextRole,
        FileIconRole,
        FileUploadingRole,
        VoiceDurationRole,
        VoiceUploadingRole,
        MusicTitleRole,
        MusicDurationRole,
        MusicUploadingRole,
        IsForwardedRole,
        HasQuoteRole,
        VoiceUrlRole,    // "" while uploading
        MusicUrlRole,
        FileUrlRole,
        RightToLeftRole,  // the text reads right to left: time and marks on the left
        SpokenNameRole,   // what a screen reader says of the row: who wrote it and what it holds
        SpokenDescriptionRole,  // its time and, for own messages, how far it got
    };

    static constexpr int kInitialWindow = 100;
    static constexpr int kPageStep = 50;
    static constexpr int kMaxRows = 250;
    // After a chat screen goes, its memory is handed back this much later.
    static constexpr int kReleaseDelayMs = 200;
    static constexpr double kNearBottom = 100;
    static constexpr double kPagingTrigger = 200;

    ChatHistoryListController(ChatService* service, const QString& chatId, const QString& myId,
                              const std::optional<ChatListItem>& chat, QObject* parent = nullptr,
                              int window = kInitialWindow);
    ~ChatHistoryListController() override;

    // The retry sheet's texts come from the system locale's table, not the chosen language.
    static QString systemLocaleText(const QString& key);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString chatId() const { return m_chatId; }
    int count() const { return int(m_messages.size()); }
    int window() const { return m_window; }
    // The most rows the list holds at once.
    int maxRows() const { return m_maxRows; }
    void setMaxRows(int rows) { m_maxRows = std::max(rows, kPageStep); }
    // Whether closing the screen should hand the allocator's spare memory back
    // to the system: only after paging, which reads far more than a screen
    // opening holds again. Memory kept after a plain opening serves the next
    // one, which would otherwise fault it back in page by page.
    bool readBeyondFirstWindow() const { return m_rowsRead > kInitialWindow + kPageStep; }
    // Whether the cache holds rows beyond the first (older) or last (newer)
    // shown ones that the list has not read or has dropped.
    bool hasOlderCached() const { return m_olderCached; }
    bool hasNewerCached() const { return m_newerCached; }
    const QList<Message>& messages() const { return m_messages; }
    // The shown message with this id; null when it is not among the rows.
    const Message* messageWithId(qint64 id) const;
    Q_INVOKABLE int rowOfId(qint64 id) const;
    const std::optional<ChatListItem>& chat() const { return m_chat; }
    const QHash<QString, QString>& memberNames() const { return m_memberNames; }
    MessageRow row(int index) const;

    bool isLoadingMore() const { return m_isLoadingMore; }
    bool hasMoreMessages() const { return m_hasMoreMessages; }
    int unreadWhileScrolled() const { return m_unreadWhileScrolled; }
    bool scrollDownVisible() const { return m_scrollDownVisible; }
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& accent);
    QColor badgeColor() const;
    static QColor darkenColor(const QColor& color, double amount);
    double fontSize() const { return m_fontSize; }
    double bubbleCorners() const { return m_bubbleCorners; }
    // Reads "brelo_font_size" and "brelo_bubble_corners" (below 13 / 4: 16).
    Q_INVOKABLE void refreshSettings();
    double bottomInset() const { return m_bottomInset; }
    void setBottomInset(double inset);

    // ---- set-up and the view's geometry
    void start();
    Q_INVOKABLE void setViewport(double contentY, double contentHeight, double viewHeight);
    // The message at the top of the view and how far its top stands below
    // the view's top (negative: partly above it).
    Q_INVOKABLE void setTopMessage(qint64 id, double offset);
    // The user moves the list (a drag, a wheel turn, a flick of their own),
    // or has stopped. Reading rows in at either end ends it.
    Q_INVOKABLE void setUserScrolling(bool on);
    bool userScrolling() const { return m_userScrolling; }
    Q_INVOKABLE bool isNearBottom() const;
    // The view has laid out rows for the first time: the one initial positioning.
    Q_INVOKABLE void layoutReady();
    // That positioning will take the view to its end (no remembered position
    // is waiting), so rows at the top need not be made first.
    Q_INVOKABLE bool opensAtEnd() const;
    // Rows of a few made-up messages of both sides (a short and a long text,
    // a reply, a forward, a link), held by the list alone: what the screen
    // drawn ahead of any chat shows, so that the first chat opened finds its
    // rows' parts (and their text's fonts) ready. Only on a list without rows.
    void showWarmUpRows();
    bool hasScrolledInitially() const { return m_hasScrolledInitially; }
    // The screen leaves: the view stops where it is (a list still running
    // out would otherwise go on under the leaving screen, past the place
    // saved), and that position is remembered, against the message at the
    // top of the view, unless it is near the bottom. The next opening reads
    // the rows around that message and shows it at the same place.
    Q_INVOKABLE void leaving();

    // ---- scroll-down button and jump
    Q_INVOKABLE void scrollDownTapped();
    void scrollToMessage(qint64 id, int retriesLeft);

    // ---- menu and actions
    // The menu of a row as it is now: a copy of its message with the items
    // offered, owned by the caller (in QML, by the script engine); null when
    // the row has no menu (outside the rows, a deleted message).
    Q_INVOKABLE MessageActions* menuFor(int row);
    // A menu's action on the message it was opened for; `pinScope` is the
    // scope of the chat's pin at that time ("me", "all" or "").
    void performMenuAction(const Message& message, const QString& pinScope, const QString& action);
    // Whether the list holds the message with that id, not deleted.
    bool showsMessage(qint64 id) const;
    Q_INVOKABLE void retry(const QString& clientId);
    Q_INVOKABLE void cancelSend(const QString& clientId);
    // A tap on the bubble: retry sheet for a failed send, else the link under it.
    Q_INVOKABLE void bubbleTapped(int row, const QString& link);
    Q_INVOKABLE void senderTapped(int row);
    Q_INVOKABLE void openLink(const QString& url);
    Q_INVOKABLE QString retrySheetText(const QString& key) const { return systemLocaleText(key); }

    // ---- file attachments and the playback queues
    // A tap on a row's file attachment (the first non-image, non-audio one).
    Q_INVOKABLE void fileTapped(int row);
    void handleFileTap(const MediaItem& media);
    // Opens a downloaded file with the desktop's application for it when it
    // is of a kind that only shows (opensDirectly); any other file is not
    // handed over: its folder is shown instead. When nothing can open it the
    // user is told (onInfo) and the reason logged.
    void openLocalFile(const QUrl& url);
    void fileTransferChanged(const QVariantMap& info);
    void presentFileDownloadError(const QString& urlString, const std::optional<QString>& fileName);
    Q_INVOKABLE void retryDownload();
    Q_INVOKABLE void dismissDownloadError();
    bool presenting() const { return m_presenting; }
    void setPresenting(bool on);
    QVariantMap downloadError() const;
    // Who sent the message, as a queue entry names them.
    QString queueSender(const Message& m) const;
    QList<VoicePlayer::QueueTrack> musicQueue() const;
    QList<VoicePlayer::QueueTrack> voiceQueue() const;
    // The play control of a row's voice or music attachment: its queue, then the track.
    Q_INVOKABLE void playAudio(int row);
    // Installs the row's queue alone.
    Q_INVOKABLE void ensureQueue(int row);
    // Whether a downloaded file may go to the desktop's application for it:
    // a regular file whose type by name is a picture, PDF, plain text, audio,
    // video or office document, and whose content says the same type, the
    // one it is made from (a ZIP for a .docx) or a finer allowed one.
    // Everything else might run.
    static bool opensDirectly(const QString& path);
    // How files are handed to the desktop; false with the reason when nothing
    // opened it (tests replace it).
    static std::function<bool(const QUrl&, QString* error)>& urlOpener();

    // Callbacks of the screen.
    std::function<void(const Message&)> onReply;
    std::function<void(const Message&)> onEdit;
    std::function<void(const Message&)> onForward;
    std::function<void(const QString&)> onOpenProfile;
    // "delete_for_everyone" while offline: the screen's information alert.
    std::function<void(const QString&)> onInfo;

signals:
    void countChanged();
    void isLoadingMoreChanged();
    void hasMoreMessagesChanged();
    void unreadWhileScrolledChanged();
    void scrollDownVisibleChanged();
    void appearanceChanged();
    void bottomInsetChanged();
    // Position requests to the view.
    void scrollToEndRequested(bool animated);
    void scrollToRowRequested(int row);  // to the middle, animated
    void contentOffsetRequested(double contentY);
    // The row's top this far below the view's top, and the view's own motion
    // stopped: rows went in at an end of the list, or a screen opens where it
    // was left.
    void rowPositionRequested(int row, double offset);
    // Whatever still moves the view (a flick running out, the wheel's run,
    // the animation to the end) stops where it is, and the view reports
    // that place at once.
    void motionStopRequested();
    void highlightRequested(int row);
    void retrySheetRequested(const QString& clientId);
    // A link of another kind than a profile link (opened by the view).
    void externalLinkRequested(const QString& url);
    void copied(const QString& text);
    void presentingChanged();
    void downloadErrorChanged();

private:
    // ---- the rows (chathistorylistcontroller.cpp)
    std::optional<qint64> firstServiceId() const;
    std::optional<qint64> lastServiceId() const;
    const MessageRow& cachedRow(int index) const;
    RowContext context() const;
    void insertRun(int at, const QList<Message>& run);
    void removeRowRange(int first, int last);
    void markChanged(int row);
    void flushChanged();
    void rowsChangedInPlace();
    void loadMemberNamesIfGroup();

    // ---- change notices of the cache (chathistorychanges.cpp)
    void messagesDidChange(const QVariantMap& info);
    void readReceiptDidChange();
    bool refreshChat();
    // Applies messages read from the cache and ids it no longer shows: rows
    // change in place, are inserted where they belong to the span, or go.
    struct Applied {
        QList<Message> appended;  // new arrivals inserted
        QList<Message> beyond;    // new arrivals past the shown end, left out
        bool insertedAny = false;
    };
    Applied apply(QList<Message> incoming, const QList<qint64>& removedIds, const QList<qint64>& replaced);
    // Whether a message the list does not show belongs to its span.
    bool belongs(const Message& m) const;
    // One message changed in place or a confirmed send in its row: applied
    // at once. False when the change is of another kind.
    bool applySingle(const MessageChange& change, const QSet<QString>& oldFailed);
    int insertPosition(const Message& m) const;

    // ---- the span, paging and jumps (chathistorypaging.cpp)
    // Drops rows beyond maxRows() at the end farther from the shown rows.
    // keepTop: the bottom rows go (the end is no longer shown), else the top.
    void trimSpan(bool keepTop);
    // Every row holds a different span now (a jump far away, back to the end).
    void replaceSpan(const QList<Message>& rows, bool olderCached, bool newerCached);
    void jumpToNewest();
    // The cached rows around a message: half a window up to it (it included)
    // and half a window after it, with the sends in flight when that reaches
    // the newest. False when the store cannot be read.
    struct Around {
        QList<Message> rows;
        bool olderCached = false;
        bool newerCached = false;
    };
    std::optional<Around> rowsAround(qint64 id) const;
    bool loadOlderFromCache();
    void loadNewerFromCache();
    // Rows went in at an end: the message at the top of the view stays where
    // it is, and what moves the view from now on is not the user's.
    void keepTopMessage();
    void updateRetention();
    void updateScrollDownButton();
    void setUnread(int value);
    void loadOlderMessages();
    QCoro::Task<> pageTask(qint64 anchor);
    QCoro::Task<> jumpFetch(qint64 target, qint64 firstId, int retriesLeft);

    // ---- the remembered position (chathistoryscrollmemory.cpp)
    void loadInitial();
    void restoreScrollPosition();

    // ---- files and playback queues (chathistoryfiles.cpp)
    void observeFileTransfers();
    const MediaItem* audioOf(int row) const;

    QPointer<ChatService> m_service;
    QString m_chatId;
    QString m_myId;
    std::optional<ChatListItem> m_chat;
    QList<Message> m_messages;  // the one copy of each shown message, in row order
    // The rows' ids, kept alongside: a row is found by searching these
    // packed ids rather than the messages themselves.
    std::vector<qint64> m_ids;
    QList<qint64> m_changed;  // ids of rows to announce as changed
    mutable std::optional<RowContext> m_context;
    bool m_olderCached = false;
    bool m_newerCached = false;
    // While the end is not shown: the newest stored id the list knew of then,
    // and the sends in flight it left out, so arrivals can still be counted.
    qint64 m_newestKnown = 0;
    QSet<qint64> m_optimisticKnown;
    std::optional<qint64> m_retainedFrom;
    int m_maxRows = kMaxRows;
    qint64 m_rowsRead = 0;  // paged rows and rows read again count too
    // Rows were read in for the view, which has not reported its new height.
    bool m_viewStale = false;
    double m_staleHeight = 0;
    QSet<QString> m_failedClientIds;
    QHash<QString, QString> m_memberNames;
    QHash<QString, QString> m_memberAvatars;
    // The built row of each shown message, made when the view first asks.
    mutable std::vector<std::unique_ptr<MessageRow>> m_rows;

    QColor m_accent = QColor(0x8B, 0x5C, 0xF6);
    double m_fontSize = 16;
    double m_bubbleCorners = 16;
    double m_bottomInset = 60;
    double m_contentY = 0;
    double m_contentHeight = 0;
    double m_viewHeight = 0;
    std::optional<qint64> m_topId;
    double m_topOffset = 0;
    bool m_userScrolling = false;
    // Where the first positioning puts the list: the saved message at its
    // place, the saved offset, or (neither) the end.
    std::optional<MessageStore::ScrollAnchor> m_openAt;
    std::optional<double> m_openOffset;
    int m_window = kInitialWindow;
    bool m_hasScrolledInitially = false;
    bool m_isLoadingMore = false;
    bool m_hasMoreMessages = true;
    int m_unreadWhileScrolled = 0;
    bool m_scrollDownVisible = false;
    bool m_started = false;
    bool m_presenting = false;
    QSet<QString> m_downloads;  // addresses whose download this list started
    struct DownloadError {
        QString url;
        std::optional<QString> name;
    };
    std::optional<DownloadError> m_downloadError;
};
