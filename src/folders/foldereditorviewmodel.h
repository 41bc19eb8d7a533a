#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "chat_model/folderrecords.h"
#include "folders/keyedrowsmodel.h"

#include "chat_service/chatservice.h"

// The folder editor: title, icon, the five rule switches and the included,
// pinned and excluded chat lists of a new or an existing folder, saved or
// deleted through the chat service. FolderEditorView.qml is its look.
//
// The editor closes (closed()) after a successful save or delete and on
// cancel; a request that fails keeps it open with the edits, busy cleared and
// `failed` set.
class FolderEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    // The folder to edit by id; empty for a new folder. Read from the chat
    // service's folders when set.
    Q_PROPERTY(QString folderId READ folderId WRITE setFolderId NOTIFY folderChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY fieldsChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY fieldsChanged)
    Q_PROPERTY(bool includePrivate READ includePrivate WRITE setIncludePrivate NOTIFY fieldsChanged)
    Q_PROPERTY(bool includeGroups READ includeGroups WRITE setIncludeGroups NOTIFY fieldsChanged)
    Q_PROPERTY(bool excludeMuted READ excludeMuted WRITE setExcludeMuted NOTIFY fieldsChanged)
    Q_PROPERTY(bool excludeRead READ excludeRead WRITE setExcludeRead NOTIFY fieldsChanged)
    Q_PROPERTY(bool excludeArchived READ excludeArchived WRITE setExcludeArchived NOTIFY fieldsChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    // Rows {id, name} of the chats of each list that the chat list holds.
    Q_PROPERTY(KeyedRowsModel* includedRows READ includedRows CONSTANT)
    Q_PROPERTY(KeyedRowsModel* pinnedRows READ pinnedRows CONSTANT)
    Q_PROPERTY(KeyedRowsModel* excludedRows READ excludedRows CONSTANT)

public:
    enum PickerKind { Included, Excluded, Pinned };
    Q_ENUM(PickerKind)
    static constexpr int kMaxTitleLength = 64;

    explicit FolderEditorViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chat.data(); }
    void setChatService(ChatService* service);
    QString folderId() const { return m_folder ? m_folder->id : QString(); }
    void setFolderId(const QString& id);
    void setFolder(const std::optional<ChatFolder>& folder);
    const std::optional<ChatFolder>& folder() const { return m_folder; }
    bool isNew() const { return !m_folder.has_value(); }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString icon() const { return m_icon; }
    void setIcon(const QString& icon);
    bool includePrivate() const { return m_includePrivate; }
    void setIncludePrivate(bool on);
    bool includeGroups() const { return m_includeGroups; }
    void setIncludeGroups(bool on);
    bool excludeMuted() const { return m_excludeMuted; }
    void setExcludeMuted(bool on);
    bool excludeRead() const { return m_excludeRead; }
    void setExcludeRead(bool on);
    bool excludeArchived() const { return m_excludeArchived; }
    void setExcludeArchived(bool on);

    bool isBusy() const { return m_busy; }
    bool failed() const { return m_failed; }
    // A title of 1 to 64 characters once blanks are trimmed, and no request
    // under way.
    bool canSave() const;
    static bool titleAcceptable(const QString& title);

    KeyedRowsModel* includedRows() { return &m_includedRows; }
    KeyedRowsModel* pinnedRows() { return &m_pinnedRows; }
    KeyedRowsModel* excludedRows() { return &m_excludedRows; }

    // Fills the fields from the folder, once per editor (later calls do nothing).
    Q_INVOKABLE void hydrate();
    Q_INVOKABLE QString pickerTitle(int kind) const;
    Q_INVOKABLE QStringList currentIds(int kind) const;
    Q_INVOKABLE QStringList disabledIds(int kind) const;
    Q_INVOKABLE void applyPicker(int kind, const QStringList& result);
    Q_INVOKABLE void removeId(const QString& id, int kind);
    // The chat list's rows of these ids, in their order; unknown ids skipped.
    QList<ChatListItem> chatsForIds(const QStringList& ids) const;

    // The request this editor would send now.
    ChatFolderInput input() const;
    Q_INVOKABLE void save();
    Q_INVOKABLE void deleteFolder();
    Q_INVOKABLE void cancel();

signals:
    void chatServiceChanged();
    void folderChanged();
    void fieldsChanged();
    void busyChanged();
    void canSaveChanged();
    void failedChanged();
    // The editor is done (saved, deleted or cancelled).
    void closed();

private:
    QCoro::Task<> runSave(ChatFolderInput input, std::optional<QString> folderId, quint64 generation);
    QCoro::Task<> runDelete(QString folderId, quint64 generation);
    void setBusy(bool busy);
    void setFailed(bool failed);
    void changed();
    void refreshRows();

    QPointer<ChatService> m_chat;
    std::optional<ChatFolder> m_folder;
    bool m_hydrated = false;
    QString m_title;
    QString m_icon;
    bool m_includePrivate = false;
    bool m_includeGroups = false;
    bool m_excludeMuted = false;
    bool m_excludeRead = false;
    bool m_excludeArchived = false;
    QStringList m_includedIds;   // a set kept in the order of insertion
    QStringList m_excludedIds;   // a set kept in the order of insertion
    QStringList m_pinnedIds;     // ordered
    bool m_busy = false;
    bool m_failed = false;
    bool m_lastCanSave = false;
    quint64 m_generation = 0;    // bumped by cancel: late answers are ignored
    KeyedRowsModel m_includedRows{{"id", "name"}};
    KeyedRowsModel m_pinnedRows{{"id", "name"}};
    KeyedRowsModel m_excludedRows{{"id", "name"}};
};
