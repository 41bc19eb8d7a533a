#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Helpers of the chat operations (create, leave, archive, mute, pin, rename,
// group photo), which are members of ChatService.
namespace ChatOperations {
// The "code" of the service's error body {"error": {"code", "message"}};
// none for anything else.
std::optional<QString> errorCode(const QByteArray& body);
}  // namespace ChatOperations
