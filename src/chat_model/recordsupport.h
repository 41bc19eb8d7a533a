#pragma once
#include <QString>
#include <optional>

#include "platform/json.h"

// Shared plumbing of the record decoders.
namespace RecordSupport {

// Whether the value is an object; a failure text when it is none.
inline bool isObject(const Json::Value& value, QString* error) {
    if (!value.isObject()) {
        if (error) *error = QStringLiteral("not an object");
        return false;
    }
    return true;
}

// Hands back the record when the reader saw no fault, else the reader's error.
template <class T>
std::optional<T> finish(const Json::Reader& reader, T&& record, QString* error) {
    if (!reader.ok()) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return std::optional<T>(std::move(record));
}

}  // namespace RecordSupport
