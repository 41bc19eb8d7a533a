// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/secretstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include "platform/config.h"
#include "platform/json.h"
#include "platform/log.h"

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
    QDir().mkpath(QFileInfo(path).absolutePath());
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

// Runs `call` on the Secret Service when that is the backend, deciding it on
// the first call. Returns false when the file must serve the request instead.
template <class Call>
bool viaService(Call call) {
    switch (g_backend) {
    case SecretStore::Backend::File:
        return false;
    case SecretStore::Backend::SecretService:
        if (sessionBus())
            call();  // failures are dropped
        return true;
    case SecretStore::Backend::Undecided:
        break;
    }
    if (sessionBus() && call()) {
        g_backend = SecretStore::Backend::SecretService;
        return true;
    }
    g_backend = SecretStore::Backend::File;
    Log::store().error(QStringLiteral("Keychain: no Secret Service, keeping secrets in a private file"));
    return false;
}

}  // namespace

std::optional<QString> SecretStore::load(const QString& key) {
    QMutexLocker lock(&g_mutex);
    std::optional<QString> value;
    if (viaService([&] { return serviceLoad(key, &value); }))
        return value;
    return fileLoad(key);
}

void SecretStore::save(const QString& key, const QString& value) {
    QMutexLocker lock(&g_mutex);
    if (!viaService([&] { return serviceSave(key, value); }))
        fileSave(key, value);
}

void SecretStore::remove(const QString& key) {
    QMutexLocker lock(&g_mutex);
    if (!viaService([&] { return serviceRemove(key); }))
        fileRemove(key);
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
}

void SecretStore::useSecretService() {
    QMutexLocker lock(&g_mutex);
    g_file.clear();
    g_backend = Backend::SecretService;
}

void SecretStore::useAutomatic() {
    QMutexLocker lock(&g_mutex);
    g_file.clear();
    g_backend = Backend::Undecided;
}
