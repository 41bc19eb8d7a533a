/*
 * Synthesises two short tones, stores them as WAV files and plays them by id. The constructor
 * sends each tone through makeBloop, which computes samples, wraps them in a header, writes the
 * file and registers a sound effect on it. Ids are positions in a list plus one, shared by
 * playSound and playCount. Impacts are only counted.
 */
#include "app/feedbackmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// WAV fields are little-endian, so the bytes are laid out explicitly whatever the host's byte
// order.
void appendU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void appendU16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

QString cacheFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.cache/brelo");
    return dir;
}
}  // namespace

void ImpactGenerator::impactOccurred(double intensity) {
    ++m_count;
    m_lastIntensity = intensity;
}

FeedbackManager& FeedbackManager::shared() {
    // Never deleted, so its destructor and those of its sound effects do not run during static
    // destruction at exit.
    static FeedbackManager* manager = new FeedbackManager;
    return *manager;
}

FeedbackManager::FeedbackManager(QObject* parent) : QObject(parent) {
    // Ids follow registration order: 1 and 2 when both succeed, but the incoming tone gets 1 if
    // this one fails.
    m_deliveredSound = makeBloop(QStringLiteral("brelo-delivered"), 740, 1180, 0.12);
    m_incomingSound = makeBloop(QStringLiteral("brelo-incoming"), 620, 430, 0.14);
}

FeedbackManager::~FeedbackManager() = default;  // the effects are children

QString FeedbackManager::tonePath(const QString& name) {
    return cacheFolder() + QLatin1Char('/') + name + QStringLiteral(".wav");
}

QByteArray FeedbackManager::toneSamples(double fromHz, double toHz, double duration) {
    const double rate = kSampleRate;
    // 0.12 s gives 5292 samples. A zero or negative duration gives none, so the loop never divides
    // by it.
    const qint64 n = std::max<qint64>(0, static_cast<qint64>(duration * rate));
    QByteArray pcm;
    pcm.reserve(n * 2);
    for (qint64 i = 0; i < n; ++i) {
        const double t = i / rate;
        const double p = t / duration;
        // Because the phase is t x f, the heard pitch moves twice as far as f: from 740 towards
        // 1620 Hz for a tone set to end at 1180.
        const double f = fromHz + (toHz - fromHz) * p;
        // A 3 ms linear attack, then an exponential decay.
        const double envelope = std::min(t / 0.003, 1.0) * std::exp(-4.0 * p);
        // The phase follows the moving frequency directly (t x f), which
        // gives these tones their slightly stronger sweep.
        const double value = envelope * 0.6 * std::sin(t * f * 2.0 * std::numbers::pi);
        // The cast to unsigned keeps the bit pattern, so -1 is stored as the bytes FF FF.
        const auto sample = static_cast<qint16>(std::trunc(std::clamp(value, -1.0, 1.0) * 32767.0));
        appendU16(pcm, static_cast<quint16>(sample));
    }
    return pcm;
}

QByteArray FeedbackManager::wavData(const QByteArray& pcm, quint32 sampleRate) {
    const auto dataSize = static_cast<quint32>(pcm.size());
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the samples.
    appendU32(out, dataSize + 36);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    appendU32(out, 16);              // format chunk size
    appendU16(out, 1);               // integer PCM
    appendU16(out, 1);               // one channel
    appendU32(out, sampleRate);
    appendU32(out, sampleRate * 2);  // byte rate
    appendU16(out, 2);               // block align
    appendU16(out, 16);              // bits per sample
    out.append("data", 4);
    appendU32(out, dataSize);
    out.append(pcm);
    return out;
}

FeedbackManager::SoundId FeedbackManager::makeBloop(const QString& name, double fromHz, double toHz,
                                                   double duration) {
    const QByteArray bytes = wavData(toneSamples(fromHz, toHz, duration), kSampleRate);
    const QString path = tonePath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return 0;
    // QSaveFile replaces the target only on commit, so a failed write leaves an earlier tone file
    // as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return 0;

    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(path));
    if (effect->source().isEmpty()) {
        delete effect;
        return 0;
    }
    // Both lists grow together, as one index serves both. The id is the new size, which keeps 0
    // free for failure.
    m_sounds.push_back(effect);
    m_playCounts.push_back(0);
    return static_cast<SoundId>(m_sounds.size());
}

void FeedbackManager::playSound(SoundId id) {
    // Zero must be refused first: the id is unsigned, and id - 1 would wrap.
    if (id == 0 || id > m_sounds.size())
        return;
    ++m_playCounts[id - 1];
    m_sounds[id - 1]->play();
}

int FeedbackManager::playCount(SoundId id) const {
    if (id == 0 || id > m_sounds.size())
        return 0;
    return m_playCounts[id - 1];
}
