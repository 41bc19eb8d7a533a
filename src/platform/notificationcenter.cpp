#include "platform/notificationcenter.h"

#include <QThread>

// The observers of one name.
class NotificationChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void posted(const QVariantMap& userInfo);
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    // The channels are kept on the center's thread; a post from another one
    // is handed over, as a signal to observers there would be.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, name, userInfo] { post(name, userInfo); }, Qt::QueuedConnection);
        return;
    }
    if (NotificationChannel* channel = m_channels.value(name))
        emit channel->posted(userInfo);
    emit posted(name, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(const QVariantMap&)> handler) {
    NotificationChannel*& channel = m_channels[name];
    if (!channel)
        channel = new NotificationChannel(this);
    return connect(channel, &NotificationChannel::posted, context, std::move(handler));
}

#include "notificationcenter.moc"
