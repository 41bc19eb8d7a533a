#pragma once
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <QtQml/qqmlregistration.h>

#include "media/mediaprocess.h"
#include "media/voiceplayer.h"
#include <memory>

// What the voice and music bubbles share: the bound track (message id and
// address), its length, what the player tells of this track alone (it is
// the track's observer), the queue guard and the seek gestures. In a list
// with delegate reuse, pooling a delegate is reset() and reusing it is
// configure().
//
// The length shown is the message's until the file's own is measured (by
// its waveform's decode, or by a playback from its start to its end); a
// file's own length that differs from the message's by more than a second is
// shown instead (VoicePlayer::shownLength). The engine's estimate is shown
// only while nothing else tells the length.
class AudioBubbleModel : public QObject, public TrackObserver {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The bubbles make their own")
    Q_PROPERTY(qint64 messageId READ messageId NOTIFY boundChanged)
    Q_PROPERTY(QString urlString READ urlString NOTIFY boundChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY lookChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY lookChanged)
    // The address is not one of the service's own media files: nothing is
    // fetched, a tap plays nothing, and the length reads "media_unavailable".
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY boundChanged)
    // The file cannot be played (its kind is not one voice notes and songs
    // come in, or the media process failed on it): said in place of its
    // length; a tap says it again.
    Q_PROPERTY(bool unplayable READ unplayable NOTIFY lookChanged)
    Q_PROPERTY(bool scrubbing READ isScrubbing NOTIFY lookChanged)
    // Set by a bubble of a list that keeps the playback queue: a play tap
    // and the queue guard are then asked of the list (playRequested,
    // queueRequested) instead of going to the player directly.
    Q_PROPERTY(bool ownerPlays READ ownerPlays WRITE setOwnerPlays NOTIFY ownerPlaysChanged)
public:
    explicit AudioBubbleModel(QObject* parent = nullptr);
    ~AudioBubbleModel() override;

    qint64 messageId() const { return m_messageId; }
    QString urlString() const { return m_urlString; }
    bool loading() const { return m_loading; }
    double progress() const { return m_progress; }
    QString durationText() const;
    bool unavailable() const { return m_unavailable; }
    bool unplayable() const { return m_unplayable; }
    bool isScrubbing() const { return m_isScrubbing; }
    double totalDuration() const { return m_totalDuration; }
    bool ownerPlays() const { return m_ownerPlays; }
    void setOwnerPlays(bool on);

    // Set once by the owner of the list: the chat's queue, then the toggle.
    void setOnPlayTapped(std::function<void(qint64, QString)> fn) { m_onPlayTapped = std::move(fn); }
    void setOnEnsureQueue(std::function<void()> fn) { m_onEnsureQueue = std::move(fn); }

    Q_INVOKABLE void playTapped();
    // Seek gestures over the strip: x in the strip and the strip's width.
    Q_INVOKABLE void tapAt(double x, double width);
    Q_INVOKABLE void panChanged(double x, double width);
    Q_INVOKABLE void panEnded(double x, double width);
    Q_INVOKABLE void panCancelled();

    // x over width, limited to 0...1; 0 for a zero width or a quotient that
    // is not a number.
    static double scrubFraction(double x, double width);

signals:
    void boundChanged();
    void lookChanged();
    void progressChanged();
    void ownerPlaysChanged();
    // With ownerPlays: install the queue, then toggle this track.
    void playRequested(qint64 messageId, const QString& urlString);
    // With ownerPlays: install the queue before another track starts.
    void queueRequested();

protected:
    void bind(qint64 messageId, const QString& urlString, double duration);
    void unbind();
    bool isCurrentTrack() const;
    void setLoading(bool loading);
    void setProgress(double progress);
    void setDurationText(const QString& text);
    void setScrubbing(bool on) { m_isScrubbing = on; }
    quint64 generation() const { return m_generation; }
    bool stillBound(quint64 generation, qint64 messageId, const QString& urlString) const;

    // The track's own playback state (playing, progress, current seconds).
    virtual void showPlayback(bool playing, double progress, double current) = 0;
    // Another track's state while this one is no longer current.
    virtual void showIdle() = 0;
    virtual void showScrub(double fraction) = 0;
    // The file was found unplayable while this bubble shows it.
    virtual void showUnplayable() {}

private:
    void trackChanged(const QVariantMap& info) override;
    void trackLoading(bool loading) override;
    void trackIdle() override;
    bool isMine(const QVariantMap& info) const;
    void ensureQueueIfStartingNew();
    // The length shown, from the message's, the file's own and the engine's.
    void updateTotal();
    void fileDurationKnown(const QString& urlString);
    void fileFailed(const QString& fileKey);

    qint64 m_messageId = 0;
    QString m_urlString;
    bool m_unavailable = false;
    // The length the message gives, 0 when it gives none: then the engine's
    // is shown once the track plays. A length the message gives is the one
    // shown, on the sender's bubble and on every receiver's alike.
    double m_messageDuration = 0;
    // The player's (the engine's estimate), while the message gives none and
    // the file's is not known.
    double m_engineDuration = 0;
    double m_totalDuration = 0;
    QString m_observedKey;
    QString m_fileKey;
    bool m_unplayable = false;
    bool m_isScrubbing = false;
    bool m_ownerPlays = false;
    bool m_loading = false;
    double m_progress = 0;
    QString m_durationText;
    quint64 m_generation = 0;
    std::function<void(qint64, QString)> m_onPlayTapped;
    std::function<void()> m_onEnsureQueue;
    // A bubble of a playable track keeps a playback process ready, so its
    // tap sounds at once.
    std::unique_ptr<MediaProcess::WarmHold> m_warm;
};
