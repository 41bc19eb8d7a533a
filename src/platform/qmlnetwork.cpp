#include "platform/qmlnetwork.h"

#include "platform/network.h"

// QML engines own (and delete) what the factory hands out, and may call it
// from their loader threads, so each call gets a manager of its own.
QNetworkAccessManager* QmlNetworkFactory::create(QObject* parent) { return new MediaNetworkAccessManager(parent); }
