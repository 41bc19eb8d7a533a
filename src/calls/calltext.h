#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The texts the call screens compute: the running clock and the initials on
// the avatar.
namespace CallText {
// Whole seconds (truncated, at least 0) as minutes and seconds, "%02d:%02d";
// the minutes are not limited to two digits (3725 s gives "62:05").
QString format(double seconds);
// The letters of the first two space-separated words, each as every avatar
// takes its letter (Bidi::initial: the first character that shows, whole and
// upper-cased); "?" when there are none.
QString initials(const QString& name);
// The name shown for the peer, isolated (Bidi::isolate); the interface text
// "call_untitled" when it is empty.
QString displayName(const QString& name);
}  // namespace CallText

// The same for the screens (the singleton "CallText" of Brelo.Calls).
class CallTextHelper : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CallText)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString format(double seconds) const { return CallText::format(seconds); }
    // The clock at `now` for a call connected at `connectedAt`.
    Q_INVOKABLE QString clock(const QDateTime& connectedAt, const QDateTime& now) const;
    Q_INVOKABLE QString initials(const QString& name) const { return CallText::initials(name); }
    Q_INVOKABLE QString displayName(const QString& name) const { return CallText::displayName(name); }
};
