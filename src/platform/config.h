#pragma once
#include <QString>

// Build-time settings of the client: where the service lives and who the app is.
// Tests may point the client at a local service; nothing else changes these.
namespace Config {
QString serviceHost();      // host[:port], no scheme
QString mediaHost();        // media storage host
QString linkHost();         // host of profile links
QString appId();            // application identifier
QString extraCaFile();      // PEM file of an extra trusted CA, or empty
QString baseUrl();          // "https://" + serviceHost()
QString socketUrl();        // "wss://" + serviceHost() + "/ws"

void setServiceHost(const QString& host);
void setMediaHost(const QString& host);
void setExtraCaFile(const QString& path);
}  // namespace Config
