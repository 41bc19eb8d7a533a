#include "conversation/conversationqml.h"

#include <QPointer>
#include <QQmlEngine>
#include <QTimer>
#include <cmath>
#include <functional>

#include "chat_service/chatqml.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationattachments.h"
#include "conversation/livechatviewmodel.h"
#include "conversation/localphotoprovider.h"
#include "conversation/messagecell.h"
#include "conversation/messagepicture.h"
#include "conversation/messagestatusview.h"
#include "media/imagecache.h"
#include "platform/heaptrim.h"

void Conversations::setAccent(const QColor& accent) {
    if (accent == m_accent)
        return;
    m_accent = accent;
    emit accentChanged();
}

LiveChatViewModel* Conversations::make(const QString& chatId, const QString& chatName, QObject* owner) {
    auto* model = new LiveChatViewModel(ChatEngine::shared().service(), chatId, chatName, owner);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    // Its rows are built with the accent from the first one on.
    ChatHistoryListController* list = model->list();
    const auto follow = [this, list] {
        if (m_accent.isValid())
            list->setAccentColor(m_accent);
    };
    follow();
    connect(this, &Conversations::accentChanged, list, follow);
    return model;
}

namespace {
// What a screen left behind is collected once the screen is deleted, then
// `then` runs.
void collectAfterScreen(QObject* context, QQmlEngine* engine, std::function<void()> then) {
    QTimer::singleShot(ChatHistoryListController::kReleaseDelayMs, context,
                       [engine = QPointer<QQmlEngine>(engine), then = std::move(then)] {
                           if (engine)
                               engine->collectGarbage();
                           then();
                       });
}
}  // namespace

LiveChatViewModel* Conversations::open(const QString& chatId, const QString& chatName, QObject* owner) {
    LiveChatViewModel* model = make(chatId, chatName, owner);
    if (QQmlEngine* engine = owner ? qmlEngine(owner) : nullptr) {
        // A chat's screen leaves script objects behind (its cells' bindings
        // and handlers): once the screen is gone they are collected. After a
        // chat that paged far, or one that showed pictures (their downloads
        // and decodes went through the heap), what the allocator keeps of
        // them goes back to the system too. The screen's children, the view
        // model among them, are still there when it signals its end.
        const qint64 decodedBefore = ImageCache::decodedBytes();
        QObject::connect(owner, &QObject::destroyed, engine,
                         [engine, decodedBefore, model = QPointer<LiveChatViewModel>(model)] {
                             const bool paged = model && model->list() && model->list()->readBeyondFirstWindow();
                             const bool pictures =
                                 ImageCache::decodedBytes() - decodedBefore >= kPictureBytesToTrim;
                             collectAfterScreen(engine, engine, [engine, trim = paged || pictures] {
                                 // After the objects the collection let go are deleted.
                                 if (trim)
                                     QTimer::singleShot(0, engine, [] { HeapTrim::release(); });
                             });
                         });
    }
    return model;
}

LiveChatViewModel* Conversations::openWarmUp(QObject* owner) {
    // Released all at once when the warm-up ends (warmUpFinished). Its title
    // is made up too: the header draws a name as a chat's would be.
    LiveChatViewModel* model = make(QString(), QStringLiteral("Someone"), owner);
    model->list()->showWarmUpRows();
    return model;
}

void Conversations::warmUpFinished(QObject* context) {
    // As after a chat's screen.
    collectAfterScreen(this, context ? qmlEngine(context) : nullptr, [this] {
        m_warmedUp = true;
        emit warmedUpChanged();
    });
}

QVariantList Conversations::gridRows(int count) const {
    QVariantList rows;
    for (int n : MessageCell::gridRows(count))
        rows << n;
    return rows;
}

double Conversations::gridWidth(double contentWidth) const { return MessageCell::gridWidth(contentWidth); }
double Conversations::rowHeight(double w, int n) const { return MessageCell::rowHeight(w, n); }
double Conversations::gridHeight(double w, int count, bool hasMedia, double mw, double mh) const {
    return MessageCell::gridHeight(w, count, hasMedia, mw, mh);
}
double Conversations::singleImageHeight(double w, double pw, double ph) const {
    return MessageCell::singleImageHeight(w, pw, ph);
}

QString Conversations::formatVoiceDuration(double seconds) const {
    const long total = std::max(0L, std::lround(seconds));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

namespace ConversationQml {

Conversations& shared() {
    static Conversations instance;
    return instance;
}

void useChatService(ChatService* service) {
    ChatEngine::shared().setService(service);
    LocalPhotoProvider::setService(service);
}

void prepareEngine(QQmlEngine& engine) {
    if (!engine.imageProvider(QString::fromLatin1(LocalPhotoProvider::kName)))
        engine.addImageProvider(QString::fromLatin1(LocalPhotoProvider::kName), new LocalPhotoProvider);
}

}  // namespace ConversationQml

Conversations* ConversationsForeign::create(QQmlEngine*, QJSEngine*) {
    Conversations* conversations = &ConversationQml::shared();
    QQmlEngine::setObjectOwnership(conversations, QQmlEngine::CppOwnership);
    return conversations;
}
