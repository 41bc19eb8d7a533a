#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

// What the tags of a song hold, read with TagLib in the media process from
// the file's bytes held in memory, within bounds: the title and artist cut
// to kMaxTextChars, the first few pictures worth trying as the cover, and
// tag regions larger than a song's tags need (a tag of millions of frames
// or fields) left unread.
namespace AudioTags {
// The largest cover shown: the 48-point tile at up to three device pixels a
// point. Covers are decoded just large enough to fill it.
inline constexpr int kCoverPixels = 48 * 3;
// How many pictures of one file are tried as its cover, at most.
inline constexpr int kCoverTries = 4;
// A picture of more bytes is more than a cover needs: it is passed over.
inline constexpr qint64 kCoverBytes = 8LL * 1024 * 1024;
// What the pictures tried for one file may take together.
inline constexpr qint64 kCoverBudgetBytes = 16LL * 1024 * 1024;
// A title or an artist is cut to this many characters when read.
inline constexpr int kMaxTextChars = 256;
// Tags that cannot be taken apart frame by frame (an unsynchronised ID3
// tag, one in a WAV or AIFF chunk, a FLAC or Ogg comment block) are read
// only up to this size; a larger one is passed over.
inline constexpr qint64 kMaxWholeTagBytes = 1024 * 1024;

// What the tags of one file hold: the last title and artist in item order,
// trimmed and cut, empty ones left out; the pictures to try as its cover, in
// order: the first kCoverTries of at most kCoverBytes each that fit in
// kCoverBudgetBytes together.
struct Tags {
    bool readable = false;
    std::optional<QString> title;
    std::optional<QString> artist;
    QList<QByteArray> pictures;
};

// Reads the tags of a file held in memory. Pictures and other items more
// than a cover needs are passed over without being copied.
Tags readTags(const QByteArray& bytes);
// The first of `pictures` that decodes within the bounds (scaled to fill
// kCoverPixels square), all of them tried within one time budget of
// `budgetMs`; null when none does.
QImage decodeCover(const QList<QByteArray>& pictures, int budgetMs);
// A text cut to at most `chars` characters, never inside a surrogate pair.
QString cut(const QString& text, int chars = kMaxTextChars);
// Where the sound of an MPEG file begins: past the ID3v2 tags in front of
// it (0 when there are none).
qint64 soundStart(const QByteArray& bytes);
// An Ogg stream whose comment packet is larger than kMaxWholeTagBytes, made
// again with an empty one in its place, for the decoder (which would read
// every field of it before the first sound); nothing for any other file.
std::optional<QByteArray> withSmallComments(const QByteArray& bytes);
}  // namespace AudioTags
