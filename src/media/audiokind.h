#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The kinds of audio voice notes and songs come in, told by a file's first
// bytes in the window's process before anything is sent to the media
// process: MPEG audio (behind ID3 tags or not), MP4 and M4A, Ogg holding
// Opus, Vorbis or FLAC, FLAC, and PCM in WAV or AIFF (what the app's own
// recorder makes, AAC in MP4, is among them). MIDI, tracker modules, console
// music, pictures and anything else are refused here: no decoder is built
// for them anywhere.
namespace AudioKind {
enum class Kind { MpegAudio, Mp4, Ogg, Flac, Wav, Aiff };

struct Verdict {
    std::optional<Kind> kind;
    QString refusal;  // why not, when no kind was found ("MIDI", "a picture", ...)
    bool allowed() const { return kind.has_value(); }
};

Verdict of(const QByteArray& bytes);
}  // namespace AudioKind
