// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/secretstore.h"

#include <QAbstractEventDispatcher>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QPromise>
#include <QQueue>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <memory>

#include "platform/config.h"
#include "platform/keychain.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/privatefiles.h"

namespace {

// Everything below runs under this lock: the store is used from any thread.
QMutex g_mutex;
SecretStore::Backend g_backend = SecretStore::Backend::Undecided;
QString g_file;  // the file chosen by useFile(); empty: the default location

std::optional<QString> decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// ---- Secret Service ----

const SecretSchema* schema() {
    static const QByteArray name = Config::appId().toUtf8();
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = name.constData();
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// Whether a session bus address is known without asking anyone: GLib would
// otherwise try to autolaunch a bus, which can hang or spawn a daemon.
bool sessionBusConfigured() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return !address.contains("autolaunch:");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The shared session bus connection libsecret uses, or null. Held for the
// process with exit-on-close turned off, so a lost bus cannot end the app.
GDBusConnection* sessionBus() {
    static GDBusConnection* bus = nullptr;
    if (!sessionBusConfigured())
        return nullptr;
    if (!bus) {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
        if (bus)
            g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

const char* const kSecretServiceName = "org.freedesktop.secrets";

// Whether a Secret Service is there to be asked: its bus name has an owner
// or can be started by the bus. Only without one do secrets go to the file.
bool secretServicePresent(GDBusConnection* bus) {
    if (!bus)
        return false;
    auto ask = [bus](const char* method, GVariant* args) -> GVariant* {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    };
    bool present = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kSecretServiceName))) {
        g_variant_get(owned, "(b)", &present);
        g_variant_unref(owned);
    }
    if (present)
        return true;
    if (GVariant* names = ask("ListActivatableNames", nullptr)) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (!present && g_variant_iter_next(iter, "&s", &name))
            present = g_strcmp0(name, kSecretServiceName) == 0;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return present;
}

// Each call answers whether the service answered without an error.
bool serviceLoad(const QString& key, std::optional<QString>* out) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "account", key.toUtf8().constData(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    if (value) {
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        *out = decodeUtf8(QByteArrayView(bytes, qsizetype(size)));
        secret_value_unref(value);
    }
    return true;
}

bool serviceSave(const QString& key, const QString& value) {
    GError* error = nullptr;
    const QByteArray label = (QStringLiteral("Brelo: ") + key).toUtf8();
    const QByteArray bytes = value.toUtf8();
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    // False without an error: a prompt (unlock, new keyring) was dismissed.
    const bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          secret, nullptr, &error,
                                                          "account", key.toUtf8().constData(), nullptr);
    secret_value_unref(secret);
    g_clear_error(&error);
    return stored;
}

bool serviceRemove(const QString& key) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "account", key.toUtf8().constData(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

void fileRemove(const QString& key);
void removeFileIfEmpty();

// ---- What this process knows of the Secret Service's items ----

// Items read from or written to the Secret Service in this process (an
// absent value: known to be missing). Only used with that backend.
QHash<QString, std::optional<QString>> g_known;
// Writes made to each key: an answer to a read asked before a write does not
// replace what the write left.
QHash<QString, quint64> g_writeCount;
// The service refused to store an item in this process (a dismissed prompt to
// create or unlock the keyring, a keyring that cannot take items): from then
// on items are kept in the private file, where they go when there is no
// Secret Service, and the service is not asked to store again in this run, so
// one refusal is not followed by a prompt at every token refresh.
bool g_storesRefused = false;

QString currentFile();

// Beside the private file: the user refused to let the Secret Service store
// (dismissed its prompt), in this run or an earlier one.
QString refusalMarker() { return QFileInfo(currentFile()).absolutePath() + QStringLiteral("/keyring-declined"); }

bool refusalRemembered() { return QFileInfo::exists(refusalMarker()); }

void noteRefusal() {
    if (g_storesRefused)
        return;
    g_storesRefused = true;
    const QString marker = refusalMarker();
    PrivateFiles::ensureFolder(QFileInfo(marker).absolutePath());
    QFile file(marker);
    file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Log::store().error(QStringLiteral("Keychain: the Secret Service did not store an item, keeping it in a private file"));
}

void noteWrite(const QString& key, const std::optional<QString>& value) {
    ++g_writeCount[key];
    g_known.insert(key, value);
}

// Whether this thread's event loop runs GLib's main context, where libsecret
// hands in its answers.
bool glibLoopHere() {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

// ---- Secret Service, asynchronous ----

struct LookupAnswer {
    bool answered = false;
    std::optional<QString> value;
};

// Reads of one key asked while its lookup is still out share that lookup:
// a start whose requests all want the access token asks the service once.
struct Lookup {
    quint64 id = 0;
    QFuture<LookupAnswer> future;
    quint64 writeCount = 0;  // of the key when the lookup went out
};
QHash<QString, Lookup> g_lookups;
quint64 g_lastLookup = 0;

// A locked default collection was seen in this run (lockedFor answered so).
bool g_lockSeen = false;

void announceUnlocked();

// After an unlock: what was missing may be readable now.
void forgetMissing() {
    for (auto it = g_known.begin(); it != g_known.end();) {
        if (!it.value())
            it = g_known.erase(it);
        else
            ++it;
    }
}

void forgetAll() {
    g_known.clear();
    g_writeCount.clear();
    g_lookups.clear();  // their answers are no longer noted
    g_storesRefused = false;
}

struct LookupCall {
    QString key;
    quint64 id = 0;
    QPromise<LookupAnswer> promise;
};

void queueWrite(const QString& key, const std::optional<QString>& value, bool movesFromFile);
std::optional<QString> fileLoad(const QString& key);

void onLookedUp(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<LookupCall> call(static_cast<LookupCall*>(data));
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    LookupAnswer answer;
    const bool failed = error != nullptr;
    if (error) {
        g_error_free(error);
    } else {
        answer.answered = true;
        if (value) {
            gsize size = 0;
            const gchar* bytes = secret_value_get(value, &size);
            answer.value = decodeUtf8(QByteArrayView(bytes, qsizetype(size)));
        }
    }
    if (value)
        secret_value_unref(value);
    {
        QMutexLocker lock(&g_mutex);
        const auto lookup = g_lookups.constFind(call->key);
        const bool own = lookup != g_lookups.cend() && lookup->id == call->id;
        const bool current = own && g_writeCount.value(call->key) == lookup->writeCount;
        if (own)
            g_lookups.remove(call->key);
        if (failed) {
            // The service did not answer: an item it refused to store is in
            // the file. Not noted, so the next read asks the service again.
            answer.value = fileLoad(call->key);
        } else if (answer.answered && current) {
            if (!answer.value) {
                // Not moved yet (the service refused it earlier): it moves
                // now, and leaves the file once the service has it; after a
                // refusal in this run it stays in the file.
                answer.value = fileLoad(call->key);
                if (answer.value && !g_storesRefused) {
                    noteWrite(call->key, answer.value);
                    queueWrite(call->key, answer.value, /*movesFromFile=*/true);
                }
            }
            g_known.insert(call->key, answer.value);
        }
    }
    call->promise.addResult(answer);
    call->promise.finish();
}

// Under the lock. Joins the lookup of `key` that is out, unless a write was
// made since it went out.
QFuture<LookupAnswer> serviceLookup(const QString& key) {
    const quint64 writes = g_writeCount.value(key);
    if (const auto out = g_lookups.constFind(key); out != g_lookups.cend() && out->writeCount == writes)
        return out->future;
    auto* call = new LookupCall{key, ++g_lastLookup, {}};
    call->promise.start();
    QFuture<LookupAnswer> future = call->promise.future();
    g_lookups.insert(key, Lookup{call->id, future, writes});
    secret_password_lookup(schema(), nullptr, &onLookedUp, call, "account", key.toUtf8().constData(), nullptr);
    return future;
}

// Writes go to the service one at a time, in the order they were made.
struct PendingWrite {
    QString key;
    std::optional<QString> value;  // none: remove
    quint64 writeCount = 0;        // of the key when it was made
    bool movesFromFile = false;    // the item leaves the private file once stored
    bool clearsOlderCopy = false;  // a removal after the item went to the file
};
QQueue<PendingWrite> g_pending;
bool g_writing = false;

void startNextWrite();
void fileSave(const QString& key, const QString& value);

// A value the service did not store (or, after a refusal, was not asked to):
// kept in the private file and, as noted when it was written, in memory. A
// later write of the key decides for itself. An older copy the service may
// hold goes, so that the next start does not read it instead.
void keepInFile(const PendingWrite& write) {
    if (write.movesFromFile || g_writeCount.value(write.key) != write.writeCount)
        return;
    fileSave(write.key, *write.value);
    g_pending.enqueue({write.key, std::nullopt, write.writeCount, false, /*clearsOlderCopy=*/true});
}

// A store went through: a collection seen locked was opened for it (its
// prompt to unlock answered).
void noteStored() {
    if (!std::exchange(g_lockSeen, false))
        return;
    forgetMissing();
    announceUnlocked();
}

void finishWrite(const PendingWrite& write, bool ok) {
    g_writing = false;
    if (ok && write.value)
        noteStored();
    if (ok && write.movesFromFile) {
        fileRemove(write.key);
        removeFileIfEmpty();
    }
    if (!ok && write.value) {
        noteRefusal();
        keepInFile(write);
    } else if (!ok && !write.clearsOlderCopy && g_writeCount.value(write.key) == write.writeCount) {
        // A removal the service did not make: the next read asks it.
        g_known.remove(write.key);
    }
    startNextWrite();
}

void onWritten(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingWrite> write(static_cast<PendingWrite*>(data));
    GError* error = nullptr;
    // False without an error from a store: a prompt was dismissed. A clear
    // answers false when there was nothing to clear, which is no failure.
    const bool done = write->value ? secret_password_store_finish(result, &error)
                                   : (secret_password_clear_finish(result, &error), error == nullptr);
    g_clear_error(&error);
    QMutexLocker lock(&g_mutex);
    finishWrite(*write, done);
}

void startNextWrite() {
    if (g_writing)
        return;
    // After a refusal, values go to the file without asking the service.
    while (!g_pending.isEmpty() && g_pending.head().value && g_storesRefused)
        keepInFile(g_pending.dequeue());
    if (g_pending.isEmpty())
        return;
    auto* write = new PendingWrite(g_pending.dequeue());
    g_writing = true;
    const QByteArray account = write->key.toUtf8();
    if (!write->value) {
        secret_password_clear(schema(), nullptr, &onWritten, write, "account", account.constData(), nullptr);
        return;
    }
    const QByteArray label = (QStringLiteral("Brelo: ") + write->key).toUtf8();
    const QByteArray bytes = write->value->toUtf8();
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, nullptr, &onWritten,
                                 write, "account", account.constData(), nullptr);
    secret_value_unref(secret);
}

void queueWrite(const QString& key, const std::optional<QString>& value, bool movesFromFile) {
    g_pending.enqueue({key, value, g_writeCount.value(key), movesFromFile, false});
    startNextWrite();
}

// ---- Private file ----

QString defaultFile() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/brelo");
    return dir + QStringLiteral("/secrets.json");
}

QString currentFile() { return g_file.isEmpty() ? defaultFile() : g_file; }

// A missing, unreadable or corrupt file holds no items.
QJsonObject readItems(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Json::parseObject(file.readAll()).value_or(QJsonObject());
}

void writeItems(const QString& path, const QJsonObject& items) {
    constexpr QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    PrivateFiles::ensureFolder(QFileInfo(path).absolutePath());
    // QSaveFile gives its temporary file the permissions of an existing
    // target (a new target would get 0666 less umask), so the target is made
    // private before anything is written: created empty as 0600 or tightened.
    {
        QFile create(path);
        create.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner);
    }
    QFile::setPermissions(path, owner);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.setPermissions(owner);
    out.write(Json::compact(items));
    out.commit();
}

std::optional<QString> fileLoad(const QString& key) {
    const QJsonValue v = readItems(currentFile()).value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void fileSave(const QString& key, const QString& value) {
    const QString path = currentFile();
    QJsonObject items = readItems(path);
    items.insert(key, value);
    writeItems(path, items);
}

void fileRemove(const QString& key) {
    const QString path = currentFile();
    QJsonObject items = readItems(path);
    if (!items.contains(key))
        return;
    items.remove(key);
    writeItems(path, items);
}

// Once every item has moved into the service, the file goes.
void removeFileIfEmpty() {
    const QString path = currentFile();
    if (!QFileInfo::exists(path) || !readItems(path).isEmpty())
        return;
    QFile::remove(path);
    Log::store().error(QStringLiteral("Keychain: secrets moved from the private file to the Secret Service"));
}

// Items left in the file by a run without a Secret Service move into the
// service once it is there; the file goes when it holds nothing more. An item
// the service does not take (a dismissed prompt) stays for a later try.
void moveFileItemsToService() {
    const QString path = currentFile();
    if (!QFileInfo::exists(path))
        return;
    const QJsonObject items = readItems(path);
    if (glibLoopHere()) {
        // On the window's thread the items go out in the background; each
        // leaves the file once the service has it.
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (!it.value().isString())
                continue;
            noteWrite(it.key(), it.value().toString());
            queueWrite(it.key(), it.value().toString(), /*movesFromFile=*/true);
        }
        return;
    }
    QJsonObject left;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (!it.value().isString() || g_storesRefused) {
            left.insert(it.key(), it.value());
        } else if (!serviceSave(it.key(), it.value().toString())) {
            noteRefusal();
            left.insert(it.key(), it.value());
        }
    }
    if (left.isEmpty()) {
        QFile::remove(path);
        Log::store().error(QStringLiteral("Keychain: secrets moved from the private file to the Secret Service"));
    } else if (left.size() != items.size()) {
        writeItems(path, left);
    }
}

// ---- The default collection ----

// The answer of one asynchronous libsecret call, handed to a coroutine on the
// thread that made the call (GLib calls back in its main context).
using AsyncResult = std::shared_ptr<GAsyncResult>;

template <class Start>
QFuture<AsyncResult> glibCall(Start start) {
    auto* promise = new QPromise<AsyncResult>();
    promise->start();
    QFuture<AsyncResult> future = promise->future();
    start(
        +[](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<QPromise<AsyncResult>> p(static_cast<QPromise<AsyncResult>*>(data));
            p->addResult(AsyncResult(static_cast<GAsyncResult*>(g_object_ref(result)), g_object_unref));
            p->finish();
        },
        promise);
    return future;
}

template <class T>
std::shared_ptr<T> adopt(T* object) {
    return object ? std::shared_ptr<T>(object, [](T* o) { g_object_unref(o); }) : std::shared_ptr<T>();
}

struct DefaultCollection {
    bool answered = false;  // the service answered
    std::shared_ptr<SecretService> service;
    std::shared_ptr<SecretCollection> collection;  // none: there is no default collection
    bool locked() const { return collection && secret_collection_get_locked(collection.get()); }
};

// Blocks until the service answers; asks nothing of the user.
DefaultCollection defaultCollectionNow() {
    DefaultCollection out;
    GError* error = nullptr;
    out.service = adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (out.service)
        out.collection = adopt(secret_collection_for_alias_sync(out.service.get(), SECRET_COLLECTION_DEFAULT,
                                                                SECRET_COLLECTION_NONE, nullptr, &error));
    out.answered = out.service && !error;
    g_clear_error(&error);
    return out;
}

// Asks nothing of the user: the alias and the collection's properties only.
QCoro::Task<DefaultCollection> defaultCollection() {
    if (!glibLoopHere())
        co_return defaultCollectionNow();
    DefaultCollection out;
    GError* error = nullptr;
    AsyncResult got = co_await glibCall([](GAsyncReadyCallback done, gpointer data) {
        secret_service_get(SECRET_SERVICE_NONE, nullptr, done, data);
    });
    out.service = adopt(secret_service_get_finish(got.get(), &error));
    if (out.service) {
        SecretService* service = out.service.get();
        AsyncResult alias = co_await glibCall([service](GAsyncReadyCallback done, gpointer data) {
            secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, done, data);
        });
        out.collection = adopt(secret_collection_for_alias_finish(alias.get(), &error));
    }
    out.answered = out.service && !error;
    g_clear_error(&error);
    co_return out;
}

// A refusal remembered from an earlier run stands until the default
// collection is there and unlocked: then the file's items move without a
// prompt.
void dropRefusal() {
    QFile::remove(refusalMarker());
    g_storesRefused = false;
    moveFileItemsToService();
}

QCoro::Task<> reconsiderRefusalTask() {
    const DefaultCollection found = co_await defaultCollection();
    if (!found.collection || found.locked())
        co_return;
    QMutexLocker lock(&g_mutex);
    if (g_backend == SecretStore::Backend::SecretService && refusalRemembered())
        dropRefusal();
}

// Under the lock.
void reconsiderRefusal() {
    if (glibLoopHere()) {
        // Once the call that holds the lock has returned.
        QTimer::singleShot(0, [] { reconsiderRefusalTask(); });
        return;
    }
    const DefaultCollection found = defaultCollectionNow();
    if (found.collection && !found.locked())
        dropRefusal();
}

// Decides the backend on the first call: the file only when no Secret Service
// is there at all. A service that is there but fails a call (a dismissed
// unlock prompt, a time-out) stays the backend; that call fails alone.
SecretStore::Backend decideBackend() {
    if (g_backend != SecretStore::Backend::Undecided)
        return g_backend;
    if (secretServicePresent(sessionBus())) {
        g_backend = SecretStore::Backend::SecretService;
        g_storesRefused = refusalRemembered();
        if (g_storesRefused)
            reconsiderRefusal();
        else
            moveFileItemsToService();
    } else {
        g_backend = SecretStore::Backend::File;
        Log::store().error(QStringLiteral("Keychain: no Secret Service, keeping secrets in a private file"));
    }
    return g_backend;
}

// Told from the event loop, after the lock is released: its listeners read.
void announceUnlocked() {
    QMetaObject::invokeMethod(&KeychainEvents::shared(), [] { emit KeychainEvents::shared().unlocked(); },
                              Qt::QueuedConnection);
}

}  // namespace

std::optional<QString> SecretStore::load(const QString& key) {
    QMutexLocker lock(&g_mutex);
    if (decideBackend() == Backend::File)
        return fileLoad(key);
    if (const auto known = g_known.constFind(key); known != g_known.cend())
        return *known;
    std::optional<QString> value;
    if (!sessionBus() || !serviceLoad(key, &value))
        return fileLoad(key);  // an item the service refused to store is there
    if (!value) {
        // Not moved yet (the service refused it earlier): move it now, unless
        // the service refused a store in this run.
        value = fileLoad(key);
        if (value && (g_storesRefused || !serviceSave(key, *value))) {
            noteRefusal();
            g_known.insert(key, value);
            return value;  // still only in the file
        }
        if (value)
            fileRemove(key);
    }
    g_known.insert(key, value);
    return value;
}

void SecretStore::save(const QString& key, const QString& value) {
    QMutexLocker lock(&g_mutex);
    if (decideBackend() == Backend::File) {
        fileSave(key, value);
        return;
    }
    // An older copy in the file must not outlive the new value.
    fileRemove(key);
    noteWrite(key, value);
    if (!g_storesRefused && sessionBus() && serviceSave(key, value)) {
        noteStored();
        return;
    }
    // Kept in the file (and in memory) instead; an older copy in the service goes.
    noteRefusal();
    fileSave(key, value);
    if (sessionBus())
        serviceRemove(key);
}

void SecretStore::remove(const QString& key) {
    QMutexLocker lock(&g_mutex);
    // Both places: a secret must not stay behind in either.
    if (decideBackend() == Backend::SecretService) {
        noteWrite(key, std::nullopt);
        if (!sessionBus() || !serviceRemove(key))
            g_known.remove(key);
    }
    fileRemove(key);
}

QCoro::Task<std::optional<QString>> SecretStore::loadAsync(QString key) {
    QFuture<LookupAnswer> lookup;
    bool asked = false;
    {
        QMutexLocker lock(&g_mutex);
        if (decideBackend() == Backend::File)
            co_return fileLoad(key);
        if (const auto known = g_known.constFind(key); known != g_known.cend())
            co_return *known;
        if (!sessionBus())
            co_return std::nullopt;
        if (glibLoopHere()) {
            lookup = serviceLookup(key);
            asked = true;
        }
    }
    if (!asked)
        co_return load(key);
    // What the service answered is noted (and a value still in the file
    // moved) once, as the answer comes in, for every read that shares it.
    // Without an answer, the file's copy of an item the service refused.
    const LookupAnswer answer = co_await lookup;
    co_return answer.value;
}

void SecretStore::saveLater(const QString& key, const QString& value) {
    QMutexLocker lock(&g_mutex);
    if (decideBackend() == Backend::File) {
        fileSave(key, value);
        return;
    }
    if (!glibLoopHere() || !sessionBus()) {
        lock.unlock();
        save(key, value);
        return;
    }
    fileRemove(key);
    noteWrite(key, value);
    queueWrite(key, value, false);
}

void SecretStore::removeLater(const QString& key) {
    QMutexLocker lock(&g_mutex);
    if (decideBackend() == Backend::SecretService) {
        if (!glibLoopHere() || !sessionBus()) {
            lock.unlock();
            remove(key);
            return;
        }
        noteWrite(key, std::nullopt);
        queueWrite(key, std::nullopt, false);
    }
    fileRemove(key);
}

QCoro::Task<bool> SecretStore::lockedFor(QString key) {
    Q_UNUSED(key);  // items are stored in the default collection
    {
        QMutexLocker lock(&g_mutex);
        if (decideBackend() == Backend::File || !sessionBus())
            co_return false;
    }
    const DefaultCollection found = co_await defaultCollection();
    const bool locked = found.locked();
    if (locked) {
        QMutexLocker lock(&g_mutex);
        g_lockSeen = true;
    }
    co_return locked;
}

QCoro::Task<SecretStore::Unlock> SecretStore::unlockFor(QString key) {
    Q_UNUSED(key);
    {
        QMutexLocker lock(&g_mutex);
        if (decideBackend() == Backend::File || !sessionBus())
            co_return Unlock::NothingLocked;
    }
    const DefaultCollection found = co_await defaultCollection();
    if (!found.answered)
        co_return Unlock::Failed;
    if (!found.locked()) {
        // Opened meanwhile (by the desktop, or another program): what was
        // missing while it was locked may be there now.
        QMutexLocker lock(&g_mutex);
        if (std::exchange(g_lockSeen, false)) {
            forgetMissing();
            announceUnlocked();
        }
        co_return Unlock::NothingLocked;
    }
    GList* objects = g_list_append(nullptr, found.collection.get());
    GError* error = nullptr;
    gint unlocked = 0;
    if (glibLoopHere()) {
        SecretService* service = found.service.get();
        AsyncResult done = co_await glibCall([service, objects](GAsyncReadyCallback ready, gpointer data) {
            secret_service_unlock(service, objects, nullptr, ready, data);
        });
        unlocked = secret_service_unlock_finish(found.service.get(), done.get(), nullptr, &error);
    } else {
        unlocked = secret_service_unlock_sync(found.service.get(), objects, nullptr, nullptr, &error);
    }
    g_list_free(objects);
    if (error) {
        g_error_free(error);
        co_return Unlock::Failed;
    }
    if (unlocked <= 0)
        co_return Unlock::Dismissed;
    QMutexLocker lock(&g_mutex);
    g_lockSeen = false;
    forgetMissing();
    announceUnlocked();
    co_return Unlock::Unlocked;
}

bool SecretStore::storesRefused() {
    QMutexLocker lock(&g_mutex);
    return g_storesRefused || refusalRemembered();
}

bool SecretStore::writesPending() {
    QMutexLocker lock(&g_mutex);
    return g_writing || !g_pending.isEmpty();
}

SecretStore::Backend SecretStore::backend() {
    QMutexLocker lock(&g_mutex);
    return g_backend;
}

QString SecretStore::filePath() {
    QMutexLocker lock(&g_mutex);
    return currentFile();
}

void SecretStore::useFile(const QString& path) {
    QMutexLocker lock(&g_mutex);
    g_file = path;
    g_backend = Backend::File;
    forgetAll();
}

void SecretStore::useSecretService() {
    QMutexLocker lock(&g_mutex);
    g_file.clear();
    g_backend = Backend::SecretService;
    forgetAll();
    g_storesRefused = refusalRemembered();
}

void SecretStore::useAutomatic(const QString& path) {
    QMutexLocker lock(&g_mutex);
    g_file = path;
    g_backend = Backend::Undecided;
    forgetAll();
}
