#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

#include "session/apierror.h"

// Content-addressed upload: presign by SHA-256, upload only bytes the service
// lacks (one PUT, or 512 KiB parts), then confirm.
class UploadService {
public:
    struct Result {
        QString fileUrl;
        std::optional<QString> thumbUrl;
        bool operator==(const Result&) const = default;
    };
    static constexpr qint64 kPartSize = 524288;

    // A result; none when the service refused a step; an error when a step
    // kept failing.
    static QCoro::Task<Outcome<std::optional<Result>>> uploadFile(QByteArray data, QString mimeType);
    static QCoro::Task<Outcome<bool>> uploadInChunks(QString base, QByteArray data, QString mimeType);

    // The address of part `index` of `count` under a chunk address.
    static std::optional<QUrl> partUrl(const QString& base, qint64 index, qint64 count);
};
