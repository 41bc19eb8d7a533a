#pragma once
#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "media/voiceplayer.h"

// The rows of the playback queue sheet: one per queue entry, in queue order,
// with the entry that is current in the player marked.
class PlaybackQueueModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The now-playing model owns the queue")
public:
    enum Role { TitleRole = Qt::UserRole + 1, ArtistRole, UrlRole, MessageIdRole, CurrentRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setTracks(const QList<VoicePlayer::QueueTrack>& tracks);
    // Re-marks the current row after the player's track changed.
    void refreshCurrent();
    VoicePlayer::QueueTrack track(int row) const { return m_tracks.value(row); }

private:
    bool isCurrent(int row) const;
    QList<VoicePlayer::QueueTrack> m_tracks;
    QList<bool> m_current;
};

// The now-playing state of the application, mirrored from the voice player
// for the now-playing bar and the queue sheet.
//
// A track that cannot be played is said where the user is. A screen that says
// it itself while it is on view (the conversation's alert) tells the model so;
// while none does (the user is on a tab or a screen away from the chat whose
// queue plays), `failureNotice` holds the text the shell shows, for a few
// seconds, in place of the bar that went.
class AudioBarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString artist READ artist NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(float speed READ speed NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool canNext READ canNext NOTIFY changed)
    Q_PROPERTY(bool canPrev READ canPrev NOTIFY changed)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY queueTracksChanged)
    Q_PROPERTY(PlaybackQueueModel* queue READ queue CONSTANT)
    Q_PROPERTY(QString failureNotice READ failureNotice NOTIFY failureNoticeChanged)
public:
    static AudioBarModel& shared();

    bool visible() const { return m_visible; }
    void setVisible(bool visible);
    QString title() const { return m_title; }
    QString artist() const { return m_artist; }
    bool playing() const { return m_playing; }
    double progress() const { return m_progress; }
    float speed() const { return m_speed; }
    QString speedText() const;  // "1.0x", "1.5x", "2.0x"
    bool muted() const { return m_muted; }
    std::optional<QImage> artwork() const { return m_artwork; }
    bool canNext() const { return m_canNext; }
    bool canPrev() const { return m_canPrev; }
    QList<VoicePlayer::QueueTrack> queueTracks() const { return m_queueTracks; }
    int queueCount() const { return static_cast<int>(m_queueTracks.size()); }
    PlaybackQueueModel* queue() { return &m_queueModel; }

    void refresh(std::optional<double> progress);
    void play(const VoicePlayer::QueueTrack& track);
    // The queue sheet's row tap.
    Q_INVOKABLE void playRow(int row);
    // The bar's play or pause control: the player's current track, if any.
    Q_INVOKABLE void togglePlayback();
    // The bar's close control.
    Q_INVOKABLE void close();

    // How long the notice of a failed track stays (scaled by the clock helper).
    static constexpr double kFailureNoticeSeconds = 4.0;
    QString failureNotice() const { return m_failureNotice; }
    // The notice was clicked away.
    Q_INVOKABLE void dismissFailureNotice();
    // A screen that says a failed track itself came on view or left it.
    void setSaysFailures(QObject* screen, bool onView);
    // What a failed track is said with (VoicePlayer::playbackFailed): one the
    // queue went to by itself is named (its title, "Voice message" for a
    // voice note, and its sender), since the user did not pick it.
    static QString failureText(qint64 messageId, const QString& urlString, bool noOutput, bool byQueue);

signals:
    void changed();
    void progressChanged();
    void queueTracksChanged();
    void artworkChanged();
    void failureNoticeChanged();

private:
    AudioBarModel();
    void loadArtwork(const QString& urlString);
    void onPlaybackFailed(const QString& text);
    void setFailureNotice(const QString& text);
    void stopFailureTimer();

    bool m_visible = false;
    QString m_title;
    QString m_artist;
    bool m_playing = false;
    double m_progress = 0;
    float m_speed = 1.0f;
    bool m_muted = false;
    std::optional<QImage> m_artwork;
    bool m_canNext = false;
    bool m_canPrev = false;
    QList<VoicePlayer::QueueTrack> m_queueTracks;
    PlaybackQueueModel m_queueModel;
    QString m_artworkLoading;  // the address whose art is being fetched
    QString m_failureNotice;
    QPointer<QTimer> m_failureTimer;
    QList<QPointer<QObject>> m_failureSayers;  // screens on view that say failures themselves
};
