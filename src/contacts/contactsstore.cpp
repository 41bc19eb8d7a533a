/*
 * Keeps the active account's contacts in memory and in the user defaults, and brings them in line
 * with the service. An edit replaces the list through setContacts, is saved, then goes to record,
 * which queues it under its account and sends it; a settled reply takes it off the queue. A sync
 * resends the queue, fetches the service's list, merges it with the local one and the overlay of
 * edits, and applies the result by the same setContacts and save. After each wait a sync checks
 * that its account and generation still hold before it touches the list.
 */
#include "contacts/contactsstore.h"

#include <cstring>

#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include "chat_model/contactnames.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/apipath.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"

// ---- ContactListModel

ContactListModel::ContactListModel(QObject* parent) : KeyedListModel<Contact>(parent) {
    setAnnounceRanges(true);
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
    const Contact* c = rowAt(index);
    if (!c)
        return {};
    switch (role) {
    case UserIdRole: return c->user.id;
    case Qt::DisplayRole:
    case TitleRole: return Bidi::isolate(c->displayName());
    case UsernameRole: return c->user.username.value_or(QString());
    case HasUsernameRole: return !c->user.username.value_or(QString()).isEmpty();
    case AvatarRole: return ContactText::avatarVariant(c->user.avatarUrl, QStringLiteral("/80.jpg"));
    case InitialRole: return Bidi::initial(c->displayName());
    case CustomNameRole: return c->customName.value_or(QString());
    default: return {};
    }
}

// Replaces the default role names: Qt::DisplayRole has none here, so QML reads that text as
// "title".
QHash<int, QByteArray> ContactListModel::roleNames() const {
    return {{UserIdRole, "userId"},     {TitleRole, "title"},         {UsernameRole, "username"},
            {HasUsernameRole, "hasUsername"}, {AvatarRole, "avatarUrl"}, {InitialRole, "initial"},
            {CustomNameRole, "customName"}};
}

// ---- ContactsStore

namespace {
const QString kContactsPath = QStringLiteral("/api/contacts");

// A request the service answered, or refused for good: nothing left to send.
// Transport failures, a missing token and server errors leave it pending.
bool settled(const Outcome<ApiReply>& reply) { return reply.ok() && reply->status > 0 && reply->status < 500; }
}  // namespace

ContactsStore& ContactsStore::shared() {
    static ContactsStore* store = [] {
        auto* s = new ContactsStore;
        s->observeAccounts();
        s->installAsContactNames();
        return s;
    }();
    return *store;
}

ContactsStore::ContactsStore(QObject* parent) : QObject(parent) {}

ContactsStore::~ContactsStore() {
    // A store that was not installed must leave the provider alone, as it may belong to another
    // store.
    if (m_providesNames) {
        ContactNames::setProvider({});
        ContactNames::setMembership({});
    }
}

QString ContactsStore::activeAccountKey() {
    std::optional<QString> id = SettingKeys::activeAccount.get();
    return id ? *id : QStringLiteral("default");
}
QString ContactsStore::documentKey(const QString& account) { return SettingKeys::contactsOf(account); }
QString ContactsStore::editsKey(const QString& account) { return SettingKeys::contactEditsOf(account); }

void ContactsStore::observeAccounts() {
    if (m_observing)
        return;
    m_observing = true;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::accountDidSwitch, this, [this](const QVariantMap&) {
        // Must come first: it frees the running flag, without which syncFromServer would only ask
        // for a later run, and it outdates the sync of the account just left.
        accountChanged();
        load();
        syncFromServer();
    });
    center.observe(NotificationName::accountWillSignOut, this, [this](const QVariantMap& info) {
        accountChanged();
        const QVariant owner = info.value(QStringLiteral("ownerId"));
        if (owner.typeId() == QMetaType::QString) {
            UserDefaults::standard().remove(documentKey(owner.toString()));
            UserDefaults::standard().remove(editsKey(owner.toString()));
        }
        // Not followed by a save, which would write an empty document back.
        setContacts({});
    });
}

// A short multiply-and-mix hash over the id's UTF-16 units (user ids are
// short), with a per-process seed.
size_t ContactsStore::NameTable::hashOf(QStringView id) {
    static const quint64 seed = quint64(QHashSeed::globalSeed()) | 1;
    const char16_t* p = id.utf16();
    const qsizetype n = id.size();
    quint64 h = seed ^ (quint64(n) * 0x9E3779B97F4A7C15ull);
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        // Reads four UTF-16 units as one 8-byte word, by memcpy because the text need not be
        // aligned for quint64. An id of 10 units takes two words and two single units.
        std::memcpy(&w, p + i, sizeof w);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < n; ++i)
        h = (h ^ p[i]) * 0xC4CEB9FE1A85EC53ull;
    // Brings high bits down, since place and indexOf pick the slot from the low bits, which a
    // multiplication mixes least.
    h ^= h >> 29;
    return size_t(h);
}

// Also empties the table, so entries to be kept must be moved out first, as insert does. The
// capacity is a power of two, so that size - 1 serves as a mask, and at least twice the count: 4
// entries get 8 slots, 5 get 16.
void ContactsStore::NameTable::reserve(qsizetype count) {
    qsizetype capacity = 8;
    while (capacity < count * 2)
        capacity *= 2;
    m_slots = QList<quint64>(capacity, 0);
    m_entries.clear();
    m_entries.reserve(count);
}

void ContactsStore::NameTable::place(size_t hash, qsizetype entry) {
    const size_t mask = size_t(m_slots.size()) - 1;
    // Linear probing that wraps at the end. It needs a free slot to stop at, which insert ensures
    // by growing beforehand.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        quint64& slot = m_slots[qsizetype(i)];
        if (slot == 0) {
            // The + 1 keeps a taken slot from reading as free: entry 0 is stored as 1.
            slot = (quint64(hash >> 32) << 32) | quint64(entry + 1);
            return;
        }
    }
}

void ContactsStore::NameTable::insert(const QString& id, const QString& name) {
    if (id.isEmpty())
        return;
    if (const qsizetype known = indexOf(id); known >= 0) {
        m_entries[known].name = name;
        return;
    }
    // Grows before the table would be more than half full: with 8 slots the fifth entry gives 10 >
    // 8 and leads to 16. Entries keep their indexes, but the slots are filled anew because the
    // mask has changed.
    if ((m_entries.size() + 1) * 2 > m_slots.size()) {
        QList<Entry> entries = std::move(m_entries);
        reserve(entries.size() + 1);
        m_entries = std::move(entries);
        for (qsizetype e = 0; e < m_entries.size(); ++e)
            place(hashOf(m_entries.at(e).id), e);
    }
    m_entries.push_back(Entry{id, name});
    place(hashOf(id), m_entries.size() - 1);
}

qsizetype ContactsStore::NameTable::indexOf(QStringView id) const {
    if (m_entries.isEmpty() || id.isEmpty())
        return -1;
    const size_t hash = hashOf(id);
    const quint64 tag = quint64(hash >> 32);
    const size_t mask = size_t(m_slots.size()) - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 slot = m_slots.at(qsizetype(i));
        // Entries are not removed one by one, so a free slot ends the search: place would have put
        // the id here.
        if (slot == 0)
            return -1;
        if ((slot >> 32) == tag) {
            const qsizetype entry = qsizetype(slot & 0xFFFFFFFFu) - 1;
            if (QStringView(m_entries.at(entry).id) == id)
                return entry;
        }
    }
}

const QString* ContactsStore::NameTable::find(QStringView id) const {
    const qsizetype entry = indexOf(id);
    return entry < 0 ? nullptr : &m_entries.at(entry).name;
}

void ContactsStore::installAsContactNames() {
    m_providesNames = true;
    // The callbacks may outlive this store; with the weak pointer they then answer as for an
    // unknown contact.
    QPointer<ContactsStore> self = this;
    ContactNames::setProvider([self](const QString& userId) -> std::optional<QString> {
        return self ? self->customName(userId) : std::nullopt;
    });
    ContactNames::setMembership([self](const QString& userId) { return self && self->contains(userId); });
    ContactNames::notifyChanged();
}

void ContactsStore::accountChanged() {
    // Whatever runs for the previous account is dropped at its next step.
    ++m_generation;
    // The old sync may still be waiting for a reply; clearing the flag lets the new account sync
    // without waiting for it.
    m_syncRunning = false;
    m_syncAgain = false;
    m_editsDuringSync.clear();
}

// The generation catches a switch away and back, where the key is the same again; the key catches
// a setting changed before its notification arrives.
bool ContactsStore::current(quint64 generation, const QString& account) const {
    return m_generation == generation && activeAccountKey() == account;
}

// Replaces rows, index and names together, as the index holds row positions and would go stale if
// the rows changed alone. The ids a, b, a give rows a and b at 0 and 1. Saving is left to the
// caller.
void ContactsStore::setContacts(const QList<Contact>& contacts) {
    // Ids stay unique in the list (the first one wins).
    QList<Contact> unique;
    unique.reserve(contacts.size());
    QHash<QString, qsizetype> index;
    index.reserve(contacts.size());
    for (const Contact& c : contacts) {
        if (index.contains(c.user.id))
            continue;
        index.insert(c.user.id, unique.size());
        unique.push_back(c);
    }
    QList<std::pair<QString, QString>> named;
    for (const Contact& c : unique)
        if (std::optional<QString> name = ContactText::normalizedName(c.customName))
            named.push_back({c.user.id, *name});
    NameTable names;
    names.reserve(named.size());
    for (const auto& [id, name] : named)
        names.insert(id, name);
    const bool namesChanged = m_providesNames;
    // The lookups are in place before the rows change, as the model's signals may make views ask
    // for names.
    m_index = std::move(index);
    m_names = std::move(names);
    m_model.setRows(unique);
    emit contactsChanged();
    if (namesChanged)
        ContactNames::notifyChanged();
}

void ContactsStore::load() {
    const QString account = activeAccountKey();
    const QByteArray bytes = UserDefaults::standard().data(documentKey(account));
    // Raises the counter to the highest stored number, so that new edits sort after the old ones
    // and share no number with them: with 4 and 7 stored, the next is 8.
    for (const ContactEdit& e : editsOf(account))
        m_seq = std::max(m_seq, e.seq);
    if (bytes.isEmpty()) {
        setContacts({});
        return;
    }
    std::optional<ContactsDocument::Decoded> decoded = ContactsDocument::decode(bytes);
    if (!decoded) {
        // Unreadable: an empty list; the bytes stay until the next save.
        setContacts({});
        return;
    }
    setContacts(decoded->contacts);
    if (decoded->olderForm)
        save(account);
}

void ContactsStore::save(const QString& account) {
    UserDefaults::standard().setValue(documentKey(account), QString::fromUtf8(ContactsDocument::encode(contacts())));
}

bool ContactsStore::contains(const QString& userId) const { return m_index.contains(userId); }

const Contact* ContactsStore::contact(const QString& userId) const {
    const auto it = m_index.constFind(userId);
    return it == m_index.cend() ? nullptr : &contacts().at(*it);
}

std::optional<QString> ContactsStore::customName(const QString& userId) const {
    // One hash lookup: chat titles ask this for every private row.
    if (const QString* name = m_names.find(userId))
        return *name;
    return std::nullopt;
}

void ContactsStore::add(const PublicUser& user, const std::optional<QString>& name) {
    if (contains(user.id))
        return;
    const std::optional<QString> trimmed = ContactText::normalizedName(name);
    QList<Contact> list = contacts();
    list.prepend(Contact{user, trimmed});
    setContacts(list);
    save(activeAccountKey());
    record(ContactEdit{ContactEdit::Kind::Add, 0, user.id, user, trimmed});
}

void ContactsStore::rename(const QString& userId, const std::optional<QString>& name) {
    const auto it = m_index.constFind(userId);
    if (it == m_index.cend())
        return;
    const std::optional<QString> trimmed = ContactText::normalizedName(name);
    QList<Contact> list = contacts();
    list[*it].customName = trimmed;
    setContacts(list);
    save(activeAccountKey());
    record(ContactEdit{ContactEdit::Kind::Rename, 0, userId, std::nullopt, trimmed});
}

void ContactsStore::remove(const QString& userId) {
    QList<Contact> list = contacts();
    list.removeIf([&](const Contact& c) { return c.user.id == userId; });
    setContacts(list);
    save(activeAccountKey());
    record(ContactEdit{ContactEdit::Kind::Remove, 0, userId, std::nullopt, std::nullopt});
}

// ---- pending edits

QList<ContactEdit> ContactsStore::editsOf(const QString& account) const {
    return ContactEdits::decode(UserDefaults::standard().data(editsKey(account)));
}

void ContactsStore::storeEdits(const QString& account, const QList<ContactEdit>& edits) {
    if (edits.isEmpty())
        UserDefaults::standard().remove(editsKey(account));
    else
        UserDefaults::standard().setValue(editsKey(account), QString::fromUtf8(ContactEdits::encode(edits)));
}

QList<ContactEdit> ContactsStore::pendingEdits() const { return editsOf(activeAccountKey()); }

// The edit is stored before its request goes out, so a failure leaves it pending. Add 1, rename 2,
// rename 3 leave add 1 and rename 3, as the rename needs the contact to exist; a removal 4 then
// leaves only itself.
void ContactsStore::record(ContactEdit edit) {
    const QString account = activeAccountKey();
    edit.seq = ++m_seq;
    QList<ContactEdit> edits = editsOf(account);
    // A removal makes earlier edits of that user moot, a rename earlier renames.
    edits.removeIf([&](const ContactEdit& e) {
        if (e.userId != edit.userId)
            return false;
        return edit.kind == ContactEdit::Kind::Remove ||
               (edit.kind == ContactEdit::Kind::Rename && e.kind == ContactEdit::Kind::Rename);
    });
    edits.push_back(edit);
    storeEdits(account, edits);
    // Kept aside because this edit's request may be settled, and its queue entry gone, before the
    // merge, while the answer being merged may predate it.
    if (m_syncRunning)
        m_editsDuringSync.push_back(edit);
    auto task = send(edit, account);
    Q_UNUSED(task);
}

// The queue is read again as it may have changed while the request ran. Matching by number, not by
// user, keeps a newer edit of the same contact pending.
void ContactsStore::forgetEdit(const QString& account, qint64 seq) {
    QList<ContactEdit> edits = editsOf(account);
    if (edits.removeIf([&](const ContactEdit& e) { return e.seq == seq; }) > 0)
        storeEdits(account, edits);
}

QList<ContactEdit> ContactsStore::overlay() const {
    QList<ContactEdit> out = pendingEdits();
    QSet<qint64> seen;
    for (const ContactEdit& e : out)
        seen.insert(e.seq);
    for (const ContactEdit& e : m_editsDuringSync)
        if (!seen.contains(e.seq))
            out.push_back(e);
    // Edits already off the queue were appended at the end: pending 5 and 7 with a settled 6 stand
    // as 5, 7, 6 until sorted.
    std::sort(out.begin(), out.end(), [](const ContactEdit& a, const ContactEdit& b) { return a.seq < b.seq; });
    return out;
}

// Takes its arguments by value, as they must last across the waits. The account is the edit's own,
// so the right queue is cleared even after a switch.
QCoro::Task<bool> ContactsStore::send(ContactEdit edit, QString account) {
    QPointer<ContactsStore> self = this;
    APIClient& api = APIClient::shared();
    Outcome<ApiReply> reply;
    const QString path = ApiPath("/api/contacts").id(edit.userId);
    switch (edit.kind) {
    case ContactEdit::Kind::Add: {
        const QJsonObject body{{QStringLiteral("user_id"), edit.userId},
                               {QStringLiteral("name"), edit.name.value_or(QString())}};
        auto request = api.postAuth(kContactsPath, body);
        reply = co_await request;
        break;
    }
    case ContactEdit::Kind::Rename: {
        const QJsonObject body{{QStringLiteral("name"), edit.name.value_or(QString())}};
        auto request = api.patchAuth(path, body);
        reply = co_await request;
        break;
    }
    case ContactEdit::Kind::Remove: {
        auto request = api.deleteAuth(path);
        reply = co_await request;
        break;
    }
    }
    const bool done = settled(reply);
    if (done && self)
        self->forgetEdit(account, edit.seq);
    co_return done;
}

// ---- sync

void ContactsStore::syncFromServer() {
    if (m_syncRunning) {
        m_syncAgain = true;
        return;
    }
    m_syncRunning = true;
    m_editsDuringSync.clear();
    auto task = runSync(++m_syncId, m_generation, activeAccountKey());
    Q_UNUSED(task);
}

// An attempt whose merge leaves contacts to push posts them and fetches again: with a and b here
// and only b at the service, a is posted and the second answer is merged.
QCoro::Task<> ContactsStore::runSync(quint64 syncId, quint64 generation, QString account) {
    QPointer<ContactsStore> self = this;
    APIClient& api = APIClient::shared();
    const auto alive = [&] { return self && self->current(generation, account); };
    bool applied = false;
    // Told when the sync ends early because its account is no longer active.
    struct DropNotice {
        QPointer<ContactsStore>& store;
        bool finished = false;
        ~DropNotice() {
            if (!finished && store)
                emit store->syncDropped();
        }
    } notice{self};

    // Edits the service has not confirmed go first.
    for (const ContactEdit& edit : editsOf(account)) {
        // A resend that fails does not stop the sync: its edit stays queued and is laid over the
        // answer by overlay.
        auto resend = send(edit, account);
        co_await resend;
        if (!alive())
            co_return;
    }

    for (int attempt = 0; attempt < 3 && !applied; ++attempt) {
        std::optional<QString> failure;
        auto first = api.getAuth(kContactsPath);
        const Outcome<ApiReply> answer = co_await first;
        if (!alive())
            co_return;
        if (!answer.ok()) {
            failure = answer.error().description();
        } else if (answer->status == 200) {
            QString error;
            // Takes the list and the edits as they are now, not as they were when the request went
            // out, so changes made during the wait count.
            std::optional<ContactMerge::Result> merged = ContactMerge::merge(contacts(), overlay(), answer->data, &error);
            if (!merged) {
                failure = error;
            } else if (merged->toPush.isEmpty()) {
                setContacts(merged->contacts);
                save(account);
                applied = true;
            } else {
                for (const Contact& c : merged->toPush) {
                    const QJsonObject body{{QStringLiteral("user_id"), c.user.id},
                                           {QStringLiteral("name"), c.customName.value_or(QString())}};
                    auto push = api.postAuth(kContactsPath, body);
                    // The reply is not looked at: a contact the service still does not list stays
                    // at the front in the second merge and is pushed by the next sync.
                    co_await push;
                    if (!alive())
                        co_return;
                }
                auto second = api.getAuth(kContactsPath);
                const Outcome<ApiReply> again = co_await second;
                if (!alive())
                    co_return;
                if (!again.ok()) {
                    failure = again.error().description();
                } else {
                    // With another status the first answer serves instead, merged afresh with the
                    // present list; the contacts just pushed then stay at the front. A failed
                    // transport costs the attempt.
                    const QByteArray& bytes = again->status == 200 ? again->data : answer->data;
                    merged = ContactMerge::merge(contacts(), overlay(), bytes, &error);
                    if (!merged) {
                        failure = error;
                    } else {
                        setContacts(merged->contacts);
                        save(account);
                        applied = true;
                    }
                }
            }
        }
        if (failure)
            Log::api().error(QStringLiteral("contacts sync (attempt %1): %2").arg(attempt + 1).arg(*failure));
        if (!applied && attempt < 2) {
            // The pause is 0.8 after the first attempt and 1.6 after the second; the third ends
            // the loop without one.
            auto pause = Clock::sleep((attempt + 1) * 0.8);
            co_await pause;
            if (!alive())
                co_return;
        }
    }

    // No further wait follows, so from here the end is no longer reported by syncDropped.
    notice.finished = true;
    if (self->m_syncId != syncId)
        co_return;
    self->m_syncRunning = false;
    self->m_editsDuringSync.clear();
    emit self->syncFinished(applied);
    if (self->m_syncAgain) {
        // Reset before the call, or the follow-up sync would start yet another when it ends.
        self->m_syncAgain = false;
        self->syncFromServer();
    }
}
