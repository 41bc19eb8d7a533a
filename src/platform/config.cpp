/*
 * Holds one process-wide set of values that starts from build-time macros and can be partly
 * replaced at run time. The URLs are put together on each call, so a new service host shows in
 * both at once, while strings handed out earlier keep the old one.
 */
#include "platform/config.h"

namespace {
struct Settings {
    QString serviceHost = QStringLiteral(BRELO_SERVICE_HOST);
    QString mediaHost = QStringLiteral(BRELO_MEDIA_HOST);
    QString linkHost = QStringLiteral(BRELO_LINK_HOST);
    QString appId = QStringLiteral(BRELO_APP_ID);
    QString extraCaFile = QStringLiteral(BRELO_EXTRA_CA_FILE);
};
Settings& settings() {
    // Built on first use, so code running during static initialisation can already read it. Later
    // writes take no lock, so setters must not run while another thread reads.
    static Settings s;
    return s;
}
}  // namespace

namespace Config {
QString serviceHost() { return settings().serviceHost; }
QString mediaHost() { return settings().mediaHost; }
QString linkHost() { return settings().linkHost; }
QString appId() { return settings().appId; }
QString extraCaFile() { return settings().extraCaFile; }
QString baseUrl() { return QStringLiteral("https://") + settings().serviceHost; }
QString socketUrl() { return QStringLiteral("wss://") + settings().serviceHost + QStringLiteral("/ws"); }
void setServiceHost(const QString& host) { settings().serviceHost = host; }
void setMediaHost(const QString& host) { settings().mediaHost = host; }
void setExtraCaFile(const QString& path) { settings().extraCaFile = path; }
}  // namespace Config
