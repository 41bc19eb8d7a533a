/*
 * Declares the model behind a music bubble, adding a symbol, cover state, title and artist to what
 * AudioBubbleModel provides. QML calls configure() to show a message and reset() to empty the
 * bubble, and reads the results through properties grouped under two change signals.
 */
#pragma once
#include <QtQml/qqmlregistration.h>
#include "media/audiobubblemodel.h"

// The content of a music attachment bubble: a tile with the cover art (or a
// music note) and the play state on it, title, artist, a seek bar and
// "elapsed / total".
class MusicMessageViewModel : public AudioBubbleModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString symbol READ symbol NOTIFY lookChanged)
    Q_PROPERTY(int symbolSize READ symbolSize NOTIFY lookChanged)
    Q_PROPERTY(bool hasArtwork READ hasArtwork NOTIFY artworkChanged)
    Q_PROPERTY(QString title READ title NOTIFY lookChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY lookChanged)
public:
    explicit MusicMessageViewModel(QObject* parent = nullptr) : AudioBubbleModel(parent) {}

    QString symbol() const { return m_symbol; }
    int symbolSize() const { return m_hasArtwork ? 18 : 20; }
    bool hasArtwork() const { return m_hasArtwork; }
    QString title() const { return m_title; }
    QString artist() const { return m_artist; }

    Q_INVOKABLE void configure(qint64 messageId, const QString& urlString, double duration, const QString& title);
    Q_INVOKABLE void reset();
    // Must run after m_hasArtwork is settled, since the choice of symbol depends on it.
    void updateIcon(bool playing, bool active);

signals:
    void artworkChanged();

protected:
    // Here `progress` is a fraction of the track and `current` the seconds played.
    void showPlayback(bool playing, double progress, double current) override;
    void showIdle() override;
    void showScrub(double fraction) override;

private:
    void applyInfo(const std::optional<QString>& title, const std::optional<QString>& artist,
                   const QString& fallbackTitle);
    void showArtwork();
    // Takes seconds, not a fraction; callers multiply by a duration first.
    QString pairText(double current) const;

    QString m_symbol = QStringLiteral("music.note");
    // Says that a cover is available; the image itself is not held here.
    bool m_hasArtwork = false;
    QString m_title;
    QString m_artist;
};
