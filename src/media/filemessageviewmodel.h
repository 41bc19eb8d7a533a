#pragma once
#include <QObject>
#include <QString>
#include <optional>
#include <QtQml/qqmlregistration.h>

// The content of a file bubble: a circle with the state's symbol (download
// arrow, the file kind's symbol, or a cancel cross in a progress ring), the
// file name, and the size, the download percentage or the sending text.
// It shows state only, derived from the uploading flag and FileTransfer.
class FileMessageViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString state READ state NOTIFY lookChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY lookChanged)
    Q_PROPERTY(int symbolSize READ symbolSize NOTIFY lookChanged)
    Q_PROPERTY(bool symbolBold READ symbolBold NOTIFY lookChanged)
    Q_PROPERTY(bool symbolVisible READ symbolVisible NOTIFY lookChanged)
    Q_PROPERTY(bool spinning READ spinning NOTIFY lookChanged)
    Q_PROPERTY(bool ringVisible READ ringVisible NOTIFY lookChanged)
    Q_PROPERTY(double ringEnd READ ringEnd NOTIFY lookChanged)
    Q_PROPERTY(QString title READ title NOTIFY lookChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY lookChanged)
    Q_PROPERTY(QString urlString READ urlString NOTIFY lookChanged)
public:
    // Unavailable: not one of the service's own media files, so never
    // fetched; the circle shows a warning and the second line says so.
    enum class Kind { NotDownloaded, Uploading, Downloading, Downloaded, Unavailable };
    struct State {
        Kind kind = Kind::NotDownloaded;
        double fraction = 0;
    };

    explicit FileMessageViewModel(QObject* parent = nullptr);

    Q_INVOKABLE void configure(const QString& urlString, const QString& fileName, const QString& sizeText,
                               const QString& iconSymbol, bool uploading);
    Q_INVOKABLE void reset();
    State currentState() const;
    void render(const State& state);

    // f × 100 to the nearest whole number, halves away from zero.
    static int percent(double fraction);

    QString state() const;
    QString symbol() const { return m_symbol; }
    int symbolSize() const { return m_symbolSize; }
    bool symbolBold() const { return m_symbolBold; }
    bool symbolVisible() const { return m_symbolVisible; }
    bool spinning() const { return m_spinning; }
    bool ringVisible() const { return m_ringVisible; }
    double ringEnd() const { return m_ringEnd; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QString urlString() const { return m_urlString; }

signals:
    void lookChanged();

private:
    void transferChanged(const QVariantMap& info);

    QString m_urlString;
    QString m_iconSymbol = QStringLiteral("doc.fill");
    std::optional<QString> m_sizeText;
    bool m_uploading = false;
    Kind m_kind = Kind::NotDownloaded;
    QString m_symbol;
    int m_symbolSize = 18;
    bool m_symbolBold = true;
    bool m_symbolVisible = true;
    bool m_spinning = false;
    bool m_ringVisible = false;
    double m_ringEnd = 0;
    QString m_title;
    QString m_subtitle;
};
