#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One entry of the ICE server list: its addresses and, for a relay, the
// user name and credential that go with them.
struct IceServer {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
    bool operator==(const IceServer&) const = default;
};

// What a webrtcbin takes of a list: one STUN server and any number of TURN
// servers, each as a URI with the credentials in it.
struct WebRtcBinServers {
    QString stunServer;        // "stun://host:port", or empty
    QStringList turnServers;   // "turn://user:password@host:port[?transport=...]"
    bool operator==(const WebRtcBinServers&) const = default;
};

namespace IceServers {
// The list a client starts with: the build's STUN addresses, one entry
// without credentials (empty when the build names none).
QList<IceServer> builtin();
// The entries of an "/api/turn" body {"ice_servers": [...]}; none when the
// body is not such an object. Entries without "urls" are skipped.
std::optional<QList<IceServer>> parse(const QByteArray& body);
// The first "stun:" address, and every "turn:"/"turns:" address of an entry
// with credentials (user and password percent-escaped). "stuns:" and relays
// without credentials are left out.
WebRtcBinServers forWebRtcBin(const QList<IceServer>& servers);
}  // namespace IceServers
