#pragma once
#include <QByteArray>
#include <memory>

// A media file's bytes held in sealed anonymous memory (a memfd): handed to
// the media process as a descriptor, so it reads them without a copy, and
// kept out of the window's process's own memory. Handles share one file.
class MediaBytes {
public:
    MediaBytes() = default;
    // A sealed copy of the bytes; null when the system gives no such memory.
    static MediaBytes fromBytes(const QByteArray& bytes);
    bool isNull() const { return !m_file; }
    int fd() const;
    qint64 size() const { return m_size; }
    // A copy of the bytes, read back (for the rare look that needs them
    // here); empty when null or unreadable.
    QByteArray read() const;
    bool operator==(const MediaBytes& other) const { return m_file == other.m_file; }

private:
    struct File;
    std::shared_ptr<File> m_file;
    qint64 m_size = 0;
};
