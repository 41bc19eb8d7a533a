#include "chat_model/contactnames.h"

namespace {
ContactNames::Provider& provider() {
    static ContactNames::Provider p;
    return p;
}

ContactNames::Membership& membership() {
    static ContactNames::Membership m;
    return m;
}
}  // namespace

void ContactNames::setProvider(Provider p) { provider() = std::move(p); }

void ContactNames::setMembership(Membership m) { membership() = std::move(m); }

bool ContactNames::isContact(const QString& userId) {
    const Membership& m = membership();
    return m && m(userId);
}

std::optional<QString> ContactNames::customName(const QString& userId) {
    const Provider& p = provider();
    if (!p)
        return std::nullopt;
    std::optional<QString> name = p(userId);
    if (!name || name->isEmpty())
        return std::nullopt;
    // Most names come trimmed already: hand them on without a copy.
    // (Read through a const view: front() on the text itself would detach it.)
    const QString& text = *name;
    if (!text.front().isSpace() && !text.back().isSpace())
        return name;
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
