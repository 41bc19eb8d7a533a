#pragma once
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "media/audiobubblemodel.h"

// The content of a voice message bubble: play button (spinner while the
// recording downloads), optional title, waveform with the played part and a
// seek strip, and the elapsed or total time.
class VoiceMessageViewModel : public AudioBubbleModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString playSymbol READ playSymbol NOTIFY lookChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY lookChanged)
    Q_PROPERTY(QString title READ title NOTIFY lookChanged)
    Q_PROPERTY(QVariantList levels READ levels NOTIFY levelsChanged)
public:
    explicit VoiceMessageViewModel(QObject* parent = nullptr) : AudioBubbleModel(parent) {}

    QString playSymbol() const { return m_playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"); }
    bool buttonEnabled() const { return !urlString().isEmpty() && !unavailable(); }
    QString title() const { return m_title; }
    QVariantList levels() const { return m_levels; }

    Q_INVOKABLE void configure(qint64 messageId, const QString& urlString, double duration, const QString& title);
    Q_INVOKABLE void reset();

signals:
    void levelsChanged();

protected:
    void showPlayback(bool playing, double progress, double current) override;
    void showIdle() override;
    void showScrub(double fraction) override;
    // Flat bars: there is no sound to draw.
    void showUnplayable() override { setLevels({}); }

private:
    void setPlaying(bool playing);
    void setLevels(const QList<float>& levels);

    bool m_playing = false;
    QString m_title;
    QVariantList m_levels;
};
