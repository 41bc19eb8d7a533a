/*
 * Keeps one QSettings object over a JSON file, through a custom format that converts between
 * QSettings' map and a single JSON object. The typed getters look at the type of the stored
 * variant and give the fallback or an empty result when it does not suit. Writes go to the
 * settings, are synced to disk and only then announced, so a listener that reads back sees the new
 * state. The constructor goes through useFile(), so the settings object exists before any getter
 * runs.
 */
#include "platform/userdefaults.h"

#include "platform/privatefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    // A blank file is a valid empty store; anything else must be a JSON object, or QSettings gets
    // a format error.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QVariantMap values = doc.object().toVariantMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map.insert(it.key(), it.value());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QVariantMap values;
    // Keys stay flat: "a/b" becomes one member of that name, not an object inside another.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values.insert(it.key(), it.value());
    const QJsonObject obj = QJsonObject::fromVariantMap(values);
    return device.write(QJsonDocument(obj).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
    // registerFormat() takes up a new custom format slot on each call, so the result is kept for
    // every later settings object.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

QString defaultFile() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.config/brelo");
    return dir + QStringLiteral("/defaults.json");
}
}  // namespace

UserDefaults::UserDefaults() { useFile(defaultFile()); }

UserDefaults& UserDefaults::standard() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static UserDefaults* defaults = new UserDefaults;
    return *defaults;
}

void UserDefaults::useFile(const QString& path) {
    // Null only on the constructor's call; later, pending changes reach the old file before its
    // settings object is replaced.
    if (m_settings)
        m_settings->sync();
    // The file lists every saved account's e-mail: private from the start.
    PrivateFiles::ensureFolder(QFileInfo(path).absolutePath());
    PrivateFiles::ensureFile(path, true);
    m_settings = std::make_unique<QSettings>(path, jsonFormat());
    m_settings->setFallbacksEnabled(false);
}

QString UserDefaults::fileName() const { return m_settings->fileName(); }
bool UserDefaults::contains(const QString& key) const { return m_settings->contains(key); }
QVariant UserDefaults::value(const QString& key) const { return m_settings->value(key); }

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = m_settings->value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QStringList UserDefaults::stringList(const QString& key) const {
    const QVariant v = m_settings->value(key);
    QStringList out;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // A list set in this run may still be a QStringList, but one parsed from JSON arrives as a
    // QVariantList. Items that are not strings are skipped: ["a", 1, "b"] gives "a" and "b".
    if (v.typeId() != QMetaType::QVariantList)
        return out;
    for (const QVariant& item : v.toList())
        if (item.typeId() == QMetaType::QString)
            out << item.toString();
    return out;
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QVariant v = m_settings->value(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Double: case QMetaType::Int: case QMetaType::LongLong: return v.toDouble() != 0;
    // Text lands here too: a stored "true" gives the fallback.
    default: return fallback;
    }
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QVariant v = m_settings->value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return (ok && v.typeId() != QMetaType::QString) ? d : fallback;
}

qint64 UserDefaults::intValue(const QString& key, qint64 fallback) const {
    const QVariant v = m_settings->value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    return (ok && v.typeId() != QMetaType::QString) ? static_cast<qint64>(d) : fallback;
}

QByteArray UserDefaults::data(const QString& key) const {
    const QVariant v = m_settings->value(key);
    return v.typeId() == QMetaType::QString ? v.toString().toUtf8() : QByteArray();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    m_settings->setValue(key, value);
    m_settings->sync();
    emit changed(key);
}

void UserDefaults::remove(const QString& key) {
    // Asked before the removal, since afterwards it would be false for every key; removing an
    // absent key announces nothing.
    const bool had = m_settings->contains(key);
    m_settings->remove(key);
    m_settings->sync();
    if (had)
        emit changed(key);
}

void UserDefaults::clear() {
    // The keys are copied first because clear() leaves none to announce; listeners hear of them
    // once the file is already empty.
    const QStringList keys = m_settings->allKeys();
    m_settings->clear();
    m_settings->sync();
    for (const QString& k : keys)
        emit changed(k);
}

void UserDefaults::sync() { m_settings->sync(); }
