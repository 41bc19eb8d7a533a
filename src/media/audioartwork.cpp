#include "media/audioartwork.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/aifffile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QList>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>

#include "media/imagedecoder.h"
#include "media/mediadownload.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "platform/clock.h"
#include "platform/futureresult.h"

namespace {
// Decoded covers, least recently used out first, costing their bytes.
QCache<QString, QImage>& artCache() {
    static QCache<QString, QImage> c(AudioArtwork::kCoverCacheBytes);
    return c;
}
QSet<QString>& artFailed() {
    static QSet<QString> s;
    return s;
}
QHash<QString, AudioArtwork::TrackInfo>& infoCache() {
    static QHash<QString, AudioArtwork::TrackInfo> m;
    return m;
}
QSet<QString>& infoFailed() {
    static QSet<QString> s;
    return s;
}
// Readings under way, by the address fetched (MediaPaths::fetchable).
QHash<QString, QFuture<AudioArtwork::Tags>>& inFlight() {
    static QHash<QString, QFuture<AudioArtwork::Tags>> m;
    return m;
}
QString workKey(const QUrl& fetched) { return fetched.toString(QUrl::FullyEncoded); }

// How long decoding one cover may take (scaled by the clock helper).
constexpr double kCoverDecodeSeconds = 5.0;

QString toQt(const TagLib::String& s) { return QString::fromUtf8(s.toCString(true)); }

// A kept value: trimmed, and absent when nothing is left.
std::optional<QString> kept(const QString& raw) {
    const QString t = raw.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

struct Walk {
    std::optional<QString> title;
    std::optional<QString> artist;
    QList<QByteArray> pictures;
};

void walkId3(const TagLib::ID3v2::Tag* tag, Walk& w) {
    if (!tag)
        return;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const TagLib::ByteVector id = frame->frameID();
        if (id == "TIT2")
            w.title = toQt(frame->toString());
        else if (id == "TPE1")
            w.artist = toQt(frame->toString());
        else if (id == "APIC")
            if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                w.pictures.append(QByteArray(pic->picture().data(), static_cast<int>(pic->picture().size())));
    }
}

void walkXiph(const TagLib::Ogg::XiphComment* tag, Walk& w) {
    if (!tag)
        return;
    const TagLib::Ogg::FieldListMap fields = tag->fieldListMap();
    if (fields.contains("TITLE") && !fields["TITLE"].isEmpty())
        w.title = toQt(fields["TITLE"].back());
    if (fields.contains("ARTIST") && !fields["ARTIST"].isEmpty())
        w.artist = toQt(fields["ARTIST"].back());
    for (const TagLib::FLAC::Picture* p : const_cast<TagLib::Ogg::XiphComment*>(tag)->pictureList())
        w.pictures.append(QByteArray(p->data().data(), static_cast<int>(p->data().size())));
}

Walk walkFile(TagLib::File* file, TagLib::Tag* generic) {
    Walk w;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        walkId3(mpeg->ID3v2Tag(), w);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        walkId3(wav->ID3v2Tag(), w);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        walkId3(aiff->tag(), w);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag) {
            if (tag->contains("\251nam") && !tag->item("\251nam").toStringList().isEmpty())
                w.title = toQt(tag->item("\251nam").toStringList().back());
            if (tag->contains("\251ART") && !tag->item("\251ART").toStringList().isEmpty())
                w.artist = toQt(tag->item("\251ART").toStringList().back());
            if (tag->contains("covr"))
                for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList())
                    w.pictures.append(QByteArray(art.data().data(), static_cast<int>(art.data().size())));
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        walkXiph(flac->xiphComment(), w);
        for (const TagLib::FLAC::Picture* p : flac->pictureList())
            w.pictures.append(QByteArray(p->data().data(), static_cast<int>(p->data().size())));
    } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        walkXiph(vorbis->tag(), w);
    } else if (generic) {
        if (!generic->title().isEmpty())
            w.title = toQt(generic->title());
        if (!generic->artist().isEmpty())
            w.artist = toQt(generic->artist());
    }
    return w;
}

// Reads the tags of one fetched file into the promise that every load of
// its address waits on; nothing read (the fetch failed or ended without a
// result) is no tags.
QCoro::Task<> readInto(std::shared_ptr<QPromise<AudioArtwork::Tags>> promise, QString key, QUrl url) {
    const QFuture<MediaFetchResult> fetching = MediaDownload::fetch(url, MediaLimits::kMusicBytes);
    std::optional<MediaFetchResult> fetched = co_await FutureResult::of(fetching);
    AudioArtwork::Tags tags;
    if (fetched && fetched->ok()) {
        QFuture<AudioArtwork::Tags> reading = QtConcurrent::run(&AudioArtwork::readTags, fetched->bytes);
        // The bytes are dropped once the tags are read.
        fetched.reset();
        if (std::optional<AudioArtwork::Tags> read = co_await FutureResult::of(reading))
            tags = std::move(*read);
    }
    inFlight().remove(key);
    promise->addResult(std::move(tags));
    promise->finish();
}

// One reading per fetched address: spellings of one file (the media host in
// capitals, the media host or the service's "/media/") share it. Waiters
// only wait on the future; the reading itself is this file's coroutine, so
// no continuation is ever attached to the download that others share.
QFuture<AudioArtwork::Tags> tagsOf(const QUrl& url) {
    const QString key = workKey(url);
    if (auto it = inFlight().constFind(key); it != inFlight().constEnd())
        return *it;
    auto promise = std::make_shared<QPromise<AudioArtwork::Tags>>();
    promise->start();
    QFuture<AudioArtwork::Tags> future = promise->future();
    inFlight().insert(key, future);
    QCoro::Task<> reading = readInto(promise, key, url);
    Q_UNUSED(reading);
    return future;
}

// What one load makes of the shared reading: a reading that ended without
// a result counts as a file without tags.
QCoro::Task<AudioArtwork::Tags> readTagsOf(QUrl url) {
    const QFuture<AudioArtwork::Tags> reading = tagsOf(url);
    std::optional<AudioArtwork::Tags> tags = co_await FutureResult::of(reading);
    co_return tags ? std::move(*tags) : AudioArtwork::Tags{};
}

// What both loads share: the cache, the recorded failures, and one fetch of
// the tags per address; `pick` takes this load's part of them, and nothing
// from it is a failure for the rest of the process.
template <typename T>
QCoro::Task<std::optional<T>> loadPart(QString urlString, QHash<QString, T>& cache, QSet<QString>& failed,
                                       std::function<std::optional<T>(const AudioArtwork::Tags&)> pick) {
    if (auto it = cache.constFind(urlString); it != cache.constEnd())
        co_return *it;
    if (failed.contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const AudioArtwork::Tags tags = co_await readTagsOf(*url);
    if (auto it = cache.constFind(urlString); it != cache.constEnd())
        co_return *it;
    const std::optional<T> value = pick(tags);
    if (!value) {
        failed.insert(urlString);
        co_return std::nullopt;
    }
    cache.insert(urlString, *value);
    co_return value;
}
}  // namespace

namespace AudioArtwork {
Tags readTags(const QByteArray& bytes) {
    Tags out;
    if (bytes.isEmpty())
        return out;
    TagLib::ByteVector data(bytes.constData(), static_cast<unsigned int>(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || !ref.file() || !ref.file()->isValid())
        return out;
    out.readable = true;
    const Walk w = walkFile(ref.file(), ref.tag());
    out.title = w.title ? kept(*w.title) : std::nullopt;
    out.artist = w.artist ? kept(*w.artist) : std::nullopt;
    ImageDecoder::Limits limits;
    limits.maxOutputBytes = 4LL * kCoverPixels * kCoverPixels * 4;  // room for a long thin cover
    limits.timeBudgetMs = Clock::scaledMs(kCoverDecodeSeconds);
    for (const QByteArray& picture : w.pictures) {
        ImageDecoder::Result decoded = ImageDecoder::decode(picture, QSize(kCoverPixels, kCoverPixels), limits);
        if (decoded.outcome == ImageDecoder::Outcome::Decoded) {
            out.cover = std::move(decoded.image);
            break;
        }
    }
    return out;
}

std::optional<QImage> cached(const QString& urlString) {
    const QImage* image = artCache().object(urlString);
    return image ? std::optional<QImage>(*image) : std::nullopt;
}

qint64 cachedCoverBytes() { return artCache().totalCost(); }

std::optional<TrackInfo> cachedInfo(const QString& urlString) {
    auto it = infoCache().constFind(urlString);
    return it == infoCache().constEnd() ? std::nullopt : std::optional<TrackInfo>(*it);
}

bool isLoading(const QString& urlString) {
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    return url && inFlight().contains(workKey(*url));
}

QCoro::Task<std::optional<QImage>> load(QString urlString) {
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (artFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const Tags tags = co_await readTagsOf(*url);
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (tags.cover.isNull()) {
        artFailed().insert(urlString);
        co_return std::nullopt;
    }
    artCache().insert(urlString, new QImage(tags.cover), tags.cover.sizeInBytes());
    co_return tags.cover;
}

QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString) {
    return loadPart<TrackInfo>(urlString, infoCache(), infoFailed(), [](const Tags& tags) {
        return !tags.title && !tags.artist ? std::nullopt : std::optional<TrackInfo>(TrackInfo{tags.title, tags.artist});
    });
}

void clearForTests() {
    artCache().clear();
    artFailed().clear();
    infoCache().clear();
    infoFailed().clear();
}
}  // namespace AudioArtwork
