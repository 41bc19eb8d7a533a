#pragma once
#include <QtGlobal>

// How large a body of each kind of media from other people may be. A body
// over its kind's limit, announced or arriving, is abandoned as an error.
namespace MediaLimits {
inline constexpr qint64 MiB = 1024 * 1024;
// Pictures are held whole while they decode.
inline constexpr qint64 kPictureBytes = 50 * MiB;
// Voice notes are recorded at 64 kbit/s: 32 MiB is over an hour of one.
inline constexpr qint64 kVoiceBytes = 32 * MiB;
// Music is held whole in memory while it plays and its tags are read.
inline constexpr qint64 kMusicBytes = 100 * MiB;
// Files stream to disk; as large as the app lets anybody send.
inline constexpr qint64 kFileBytes = 1024 * MiB;
}  // namespace MediaLimits
