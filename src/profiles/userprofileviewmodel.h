#pragma once
#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_service/chatservice.h"
#include "contacts/contactsstore.h"
#include "profiles/sharedmedia.h"
#include "session/authservice.h"
#include "session/users.h"

// One list of the shared section (photos, files or links) for QML.
class SharedItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the profile's view model")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { UrlRole = Qt::UserRole + 1, TitleRole, SubtitleRole, IconRole };
    struct Row {
        QUrl url;
        QString title;
        QString subtitle;
        QString icon;
        bool operator==(const Row&) const = default;
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<Row>& rows() const { return m_rows; }
    // Replaces the rows (nothing is announced when they are the same).
    void setRows(const QList<Row>& rows);

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

// Another user's profile (or the own one as others see it), built from the
// user id: the record fetched on each appearance next to the scan of the
// shared photos, files and links of the private chat; the message button
// (opens that chat, or creates it, one creation at a time) and the contact
// button. The record shows presence as fetched; it does not follow events.
class UserProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY servicesChanged)
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY servicesChanged)
    Q_PROPERTY(ContactsStore* contacts READ contacts WRITE setContacts NOTIFY servicesChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    // Whether a navigator can take the conversation screen.
    Q_PROPERTY(bool hasNavigator READ hasNavigator WRITE setHasNavigator NOTIFY hasNavigatorChanged)
    // The tab's navigator and the conversation screen the message button
    // pushes (navigator.push(screen, properties, identity, hidesBottomBar,
    // animated)). Both outlive the profile: a chat created after the profile
    // was left still opens.
    Q_PROPERTY(QObject* navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(QQmlComponent* chatScreen READ chatScreen WRITE setChatScreen NOTIFY navigatorChanged)

    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY userChanged)
    Q_PROPERTY(QString username READ username NOTIFY userChanged)
    Q_PROPERTY(QString bio READ bio NOTIFY userChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY userChanged)
    Q_PROPERTY(QUrl bannerUrl READ bannerUrl NOTIFY userChanged)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY userChanged)
    Q_PROPERTY(QString presenceText READ presenceText NOTIFY userChanged)
    Q_PROPERTY(bool isSelf READ isSelf NOTIFY selfChanged)
    Q_PROPERTY(bool hasExistingChat READ hasExistingChat NOTIFY existingChatChanged)
    Q_PROPERTY(QString messageButtonKey READ messageButtonKey NOTIFY existingChatChanged)
    Q_PROPERTY(bool isOpeningChat READ isOpeningChat NOTIFY isOpeningChatChanged)
    Q_PROPERTY(bool isContact READ isContact NOTIFY isContactChanged)

    // "media", "files", "links": the tabs with content, in that order.
    Q_PROPERTY(QStringList sharedTabs READ sharedTabs NOTIFY sharedChanged)
    // The tab shown: the chosen one when it has content, else the first.
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY sharedChanged)
    Q_PROPERTY(SharedItemsModel* photos READ photos CONSTANT)
    Q_PROPERTY(SharedItemsModel* files READ files CONSTANT)
    Q_PROPERTY(SharedItemsModel* links READ links CONSTANT)

public:
    explicit UserProfileViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chatService; }
    void setChatService(ChatService* service);
    AuthService* authService() const { return m_auth; }
    void setAuthService(AuthService* auth);
    ContactsStore* contacts() const { return m_contacts; }
    void setContacts(ContactsStore* store);
    QString userId() const { return m_userId; }
    void setUserId(const QString& id);
    bool hasNavigator() const { return m_hasNavigator; }
    void setHasNavigator(bool has);
    QObject* navigator() const { return m_navigator; }
    void setNavigator(QObject* navigator);
    QQmlComponent* chatScreen() const { return m_chatScreen; }
    void setChatScreen(QQmlComponent* screen);

    bool isLoading() const { return m_isLoading; }
    const std::optional<PublicUser>& user() const { return m_user; }
    bool hasUser() const { return m_user.has_value(); }
    QString displayName() const;
    QString initial() const;
    QString username() const;
    QString bio() const;
    QUrl avatarUrl() const;
    QUrl bannerUrl() const;
    bool isOnline() const;
    QString presenceText() const;
    bool isSelf() const;
    bool hasExistingChat() const;
    QString messageButtonKey() const;
    bool isOpeningChat() const { return m_isOpeningChat; }
    bool isContact() const;

    QStringList sharedTabs() const;
    QString currentTab() const;
    SharedItemsModel* photos() { return &m_photos; }
    SharedItemsModel* files() { return &m_files; }
    SharedItemsModel* links() { return &m_links; }
    const SharedMedia::Lists& shared() const { return m_shared; }

    // The screen is shown: fetch the record and scan the shared items.
    Q_INVOKABLE void appear();
    // A tap in the tab bar.
    Q_INVOKABLE void selectTab(const QString& tab);
    Q_INVOKABLE void openChat();
    // The contact button: asks for the name of a new contact, or removes the
    // contact at once.
    Q_INVOKABLE void contactButtonTapped();
    // The name dialog's confirmation.
    Q_INVOKABLE void addContact(const QString& name);
    // A tap on a photo whose thumbnail has loaded: the full picture in the viewer.
    Q_INVOKABLE void openPhoto(int row);
    Q_INVOKABLE void openFile(int row);
    Q_INVOKABLE void openLink(int row);

    // The first letter of a display name trimmed, upper-cased; "?" when blank.
    static QString initialOf(const QString& displayName);

signals:
    void servicesChanged();
    void userIdChanged();
    void hasNavigatorChanged();
    void navigatorChanged();
    void isLoadingChanged();
    void userChanged();
    void selfChanged();
    void existingChatChanged();
    void isOpeningChatChanged();
    void isContactChanged();
    void sharedChanged();
    // A load ended (the record may be absent).
    void loaded();
    // The conversation of that chat opens under "chat:" + id (pushed through
    // the navigator when one is set).
    void pushChatRequested(const QString& chatId, const QString& chatName);
    // The name dialog should open with this text.
    void contactNameRequested(const QString& prefill);
    // A web address for the desktop's default handler.
    void openUrlRequested(const QUrl& url);

private:
    QCoro::Task<> load(quint64 generation);
    QCoro::Task<> createChat();
    QCoro::Task<> loadFullImage(QUrl url);
    void loadMedia();
    void applyShared(const SharedMedia::Lists& lists);
    // The chat's title as the conversation shows it.
    static QString chatTitle(const ChatListItem& chat, const AuthService* auth);
    static void pushChat(QObject* navigator, QQmlComponent* screen, const QString& chatId, const QString& name);
    void setOpeningChat(bool opening);
    void openAddress(const QUrl& url);

    QPointer<ChatService> m_chatService;
    QPointer<AuthService> m_auth;
    QPointer<ContactsStore> m_contacts;
    QMetaObject::Connection m_chatConnections[4];
    QMetaObject::Connection m_authConnection;
    QMetaObject::Connection m_contactsConnection;
    QString m_userId;
    bool m_hasNavigator = false;
    QPointer<QObject> m_navigator;
    QPointer<QQmlComponent> m_chatScreen;
    bool m_isLoading = true;
    std::optional<PublicUser> m_user;
    bool m_isOpeningChat = false;
    quint64 m_loadGeneration = 0;
    SharedMedia::Lists m_shared;
    QString m_chosenTab = QStringLiteral("media");
    SharedItemsModel m_photos;
    SharedItemsModel m_files;
    SharedItemsModel m_links;
};
