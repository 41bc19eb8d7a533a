#pragma once
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

// Preferences and small lists, stored with QSettings in a JSON file so that
// strings, numbers, booleans and lists keep their types. Keys are stored
// verbatim. Every write announces its key through changed().
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static UserDefaults& standard();

    // Points the defaults at another file (tests use a temporary folder).
    void useFile(const QString& path);
    QString fileName() const;

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    std::optional<QString> string(const QString& key) const;  // only a stored string
    QStringList stringList(const QString& key) const;        // empty when absent or not a list
    bool boolValue(const QString& key, bool fallback) const;
    double doubleValue(const QString& key, double fallback) const;
    qint64 intValue(const QString& key, qint64 fallback) const;
    QByteArray data(const QString& key) const;               // stored text as UTF-8 bytes

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void clear();
    void sync();

signals:
    void changed(const QString& key);

private:
    UserDefaults();
    std::unique_ptr<QSettings> m_settings;
};
