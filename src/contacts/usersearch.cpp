/*
 * Turns typed text into rows of found users. An edit goes from setText() through the debounce
 * timer to fire() and the coroutine run(), whose answer show() filters into the result rows.
 * setText() and stop() raise m_generation, and run() drops an answer whose number is no longer
 * current. m_answer keeps hidden users too, so the hidden set can change without a new request.
 */
#include "contacts/usersearch.h"

#include "chat_service/chatservice.h"
#include "contacts/contact.h"
#include "platform/bidi.h"
#include "platform/clock.h"

// ---- UserListModel

UserListModel::UserListModel(QObject* parent) : KeyedListModel<PublicUser>(parent) {
    setAnnounceRanges(true);
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
    const PublicUser* u = rowAt(index);
    if (!u)
        return {};
    switch (role) {
    case UserIdRole: return u->id;
    case Qt::DisplayRole:
    case TitleRole: return Bidi::isolate(u->displayName());
    case UsernameRole: return u->username.value_or(QString());
    case HasUsernameRole: return !u->username.value_or(QString()).isEmpty();
    case AvatarRole: return ContactText::avatarVariant(u->avatarUrl, QStringLiteral("/80.jpg"));
    case InitialRole: return Bidi::initial(u->displayName());
    // Computed at each read and not stored in the row, so a changed mark needs refreshStates() to
    // reach the view.
    case StateRole: return m_stateOf ? m_stateOf(*u) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> UserListModel::roleNames() const {
    return {{UserIdRole, "userId"},    {TitleRole, "title"},     {UsernameRole, "username"},
            {HasUsernameRole, "hasUsername"}, {AvatarRole, "avatarUrl"}, {InitialRole, "initial"},
            {StateRole, "mark"}};
}

// Finds shown rows only, while UserSearch::user() also finds hidden users.
const PublicUser* UserListModel::user(const QString& userId) const {
    for (const PublicUser& u : rows())
        if (u.id == userId)
            return &u;
    return nullptr;
}

// ---- UserSearch

UserSearch::UserSearch(QObject* parent) : QObject(parent) {
    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the pause early
    connect(&m_debounce, &QTimer::timeout, this, &UserSearch::fire);
}

void UserSearch::setHiddenIds(const QSet<QString>& ids) {
    if (ids == m_hiddenIds)
        return;
    m_hiddenIds = ids;
    show();
}

const PublicUser* UserSearch::user(const QString& userId) const {
    for (const PublicUser& u : m_answer)
        if (u.id == userId)
            return &u;
    return nullptr;
}

void UserSearch::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    // Whatever is under way is for an older text now.
    ++m_generation;
    m_debounce.stop();
    m_query = m_trimmed ? text.trimmed() : text;
    // With trimming and a minimum of 2, " a " becomes "a" and clears the list; with the default
    // minimum of 0 even an empty text is sent.
    if (m_query.size() < m_minimumLength) {
        m_answer.clear();
        show();
        setSearching(false);
        return;
    }
    m_debounce.start(Clock::scaledMs(0.3));
}

// The text and the rows stay, so setting the same text again starts nothing.
void UserSearch::stop() {
    ++m_generation;
    m_debounce.stop();
    setSearching(false);
}

void UserSearch::fire() {
    if (!m_chatService)
        return;
    setSearching(true);
    emit searchStarted(m_query);
    // The coroutine runs on after its task object is gone, so the handle need not be kept.
    auto task = run(m_generation, m_query);
    Q_UNUSED(task);
}

// The query is taken by value because m_query may change during the wait.
QCoro::Task<> UserSearch::run(quint64 generation, QString query) {
    QPointer<UserSearch> self = this;
    QPointer<ChatService> service = m_chatService;
    auto request = service->searchUsers(query);
    const QList<PublicUser> found = co_await request;
    // If "an" was sent as 1 and "ann" made it 2, the answer to 1 ends here and leaves isSearching
    // to the newer search.
    if (!self || self->m_generation != generation)
        co_return;
    QList<PublicUser> kept;
    QSet<QString> seen;
    for (const PublicUser& u : found) {
        // Dropping repeated ids also gives replaceRows() the unique keys it needs.
        if (u.id == self->m_excludedUserId || seen.contains(u.id))
            continue;
        seen.insert(u.id);
        kept.push_back(u);
    }
    self->m_answer = kept;
    self->show();
    self->setSearching(false);
}

void UserSearch::show() {
    QList<PublicUser> shown;
    shown.reserve(m_answer.size());
    for (const PublicUser& u : m_answer)
        if (!m_hiddenIds.contains(u.id))
            shown.push_back(u);
    m_results.setRows(shown);
}

void UserSearch::setSearching(bool searching) {
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    emit isSearchingChanged();
}
