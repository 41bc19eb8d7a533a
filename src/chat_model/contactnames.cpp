#include "chat_model/contactnames.h"

namespace {
ContactNames::Provider& provider() {
    static ContactNames::Provider p;
    return p;
}
}  // namespace

void ContactNames::setProvider(Provider p) { provider() = std::move(p); }

std::optional<QString> ContactNames::customName(const QString& userId) {
    const Provider& p = provider();
    if (!p)
        return std::nullopt;
    std::optional<QString> name = p(userId);
    if (!name)
        return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

ContactNamesNotifier* ContactNames::notifier() {
    static ContactNamesNotifier* n = new ContactNamesNotifier;
    return n;
}

void ContactNames::notifyChanged() { emit notifier()->changed(); }
