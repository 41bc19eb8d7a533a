#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QSoundEffect;

// An impact (haptic) generator. Desktops have no haptic engine, so an impact
// only counts itself; the style and the last intensity are kept for checks.
class ImpactGenerator {
public:
    enum class Style { Soft, Light };
    explicit ImpactGenerator(Style style) : m_style(style) {}
    void impactOccurred(double intensity);
    Style style() const { return m_style; }
    int count() const { return m_count; }
    double lastIntensity() const { return m_lastIntensity; }

private:
    Style m_style;
    int m_count = 0;
    double m_lastIntensity = 0;
};

// The two short feedback tones of the chat, synthesised once per process and
// written as WAV files into the user's cache folder, and the two impact
// generators. A sound id of 0 means that tone could not be made; playing it
// does nothing.
class FeedbackManager : public QObject {
    Q_OBJECT
public:
    using SoundId = quint32;

    // The one manager, created on first use.
    static FeedbackManager& shared();
    // A manager that makes its tones now (the shared one; tests make their own).
    explicit FeedbackManager(QObject* parent = nullptr);
    ~FeedbackManager() override;

    SoundId deliveredSound() const { return m_deliveredSound; }
    SoundId incomingSound() const { return m_incomingSound; }
    ImpactGenerator& impactSoft() { return m_impactSoft; }
    ImpactGenerator& impactLight() { return m_impactLight; }

    // Plays a registered tone; 0 or an unknown id plays nothing.
    void playSound(SoundId id);
    // How many times each tone was asked to play (for checks).
    int playCount(SoundId id) const;

    // The file a tone is written to: <cache folder>/<name>.wav.
    static QString tonePath(const QString& name);
    // The samples of a rising or falling tone: signed 16-bit little-endian,
    // mono at 44100 Hz, duration x 44100 samples (truncated).
    static QByteArray toneSamples(double fromHz, double toHz, double duration);
    // A PCM WAV file: the 44-byte header (mono, 16 bit) and the samples.
    static QByteArray wavData(const QByteArray& pcm, quint32 sampleRate);

    static constexpr quint32 kSampleRate = 44100;

private:
    SoundId makeBloop(const QString& name, double fromHz, double toHz, double duration);

    SoundId m_deliveredSound = 0;
    SoundId m_incomingSound = 0;
    ImpactGenerator m_impactSoft{ImpactGenerator::Style::Soft};
    ImpactGenerator m_impactLight{ImpactGenerator::Style::Light};
    // Registered tones; id n is entry n - 1.
    std::vector<QSoundEffect*> m_sounds;
    QList<int> m_playCounts;
};
