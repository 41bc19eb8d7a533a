/*
 * Turns a file's upload flag and its state in FileTransfer into the symbol, ring and text of a
 * file bubble. configure() stores the inputs, currentState() picks one kind from them, and
 * render() writes the visible fields for that kind. Change notifications for the same address take
 * the same path again. Transfers are only watched here, not started or cancelled.
 */
#include "media/filemessageviewmodel.h"

#include <algorithm>
#include <cmath>

#include "media/filetransfer.h"
#include "media/mediapaths.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"

FileMessageViewModel::FileMessageViewModel(QObject* parent) : QObject(parent) {
    NotificationCenter::defaultCenter().observe(FileTransfer::changedNotification(), this,
                                                [this](const QVariantMap& info) { transferChanged(info); });
    render(currentState());
}

// For example, 0.375 becomes 37.5 and is shown as 38.
int FileMessageViewModel::percent(double fraction) { return static_cast<int>(std::round(fraction * 100.0)); }

QString FileMessageViewModel::state() const {
    switch (m_kind) {
    case Kind::Uploading:
        return QStringLiteral("uploading");
    case Kind::Downloading:
        return QStringLiteral("downloading");
    case Kind::Downloaded:
        return QStringLiteral("downloaded");
    case Kind::Unavailable:
        return QStringLiteral("unavailable");
    case Kind::NotDownloaded:
        break;
    }
    return QStringLiteral("notDownloaded");
}

void FileMessageViewModel::configure(const QString& urlString, const QString& fileName, const QString& sizeText,
                                     const QString& iconSymbol, bool uploading) {
    m_urlString = urlString;
    m_iconSymbol = iconSymbol;
    // An empty size counts as none, so the download line reads "38%" without a trailing separator.
    m_sizeText = sizeText.isEmpty() ? std::nullopt : std::optional<QString>(sizeText);
    m_uploading = uploading;
    m_title = fileName;
    render(currentState());
}

void FileMessageViewModel::reset() {
    // With the address cleared, later notifications about the former file no longer match in
    // transferChanged().
    m_urlString.clear();
    m_uploading = false;
    m_sizeText.reset();
    m_title.clear();
    m_subtitle.clear();
    m_spinning = false;
    m_ringVisible = false;
    m_ringEnd = 0;
    m_symbolVisible = true;
    emit lookChanged();
}

// The order decides between states that hold together. An upload hides any transfer, and a file
// already stored locally counts as downloaded even if its address could not be fetched. An empty
// address is NotDownloaded, not Unavailable.
FileMessageViewModel::State FileMessageViewModel::currentState() const {
    if (m_uploading)
        return {Kind::Uploading, 0};
    FileTransfer& transfer = FileTransfer::shared();
    if (transfer.isDownloading(m_urlString))
        return {Kind::Downloading, transfer.progress(m_urlString)};
    if (transfer.localURL(m_urlString))
        return {Kind::Downloaded, 0};
    if (!m_urlString.isEmpty() && !MediaPaths::fetchable(m_urlString))
        return {Kind::Unavailable, 0};
    return {Kind::NotDownloaded, 0};
}

// Fields a kind does not set keep their old values and are hidden by a flag: the symbol while
// uploading, ringEnd outside a download.
void FileMessageViewModel::render(const State& s) {
    m_kind = s.kind;
    m_spinning = s.kind == Kind::Uploading;
    m_ringVisible = s.kind == Kind::Downloading;
    m_symbolVisible = s.kind != Kind::Uploading;
    switch (s.kind) {
    case Kind::NotDownloaded:
        m_symbol = QStringLiteral("arrow.down");
        m_symbolSize = 18;
        m_symbolBold = true;
        m_subtitle = m_sizeText.value_or(QString());
        break;
    case Kind::Uploading:
        m_subtitle = qtTrId("sending");
        break;
    case Kind::Downloading: {
        m_symbol = QStringLiteral("xmark");
        m_symbolSize = 14;
        m_symbolBold = true;
        // The ring shows at least 2 percent so that it is visible from the start, while the text
        // uses the true fraction: at 0 the ring ends at 0.02 beside "0%".
        m_ringEnd = std::max(s.fraction, 0.02);
        const QString pct = QString::number(percent(s.fraction));
        m_subtitle = m_sizeText ? pct + QStringLiteral("% · ") + *m_sizeText : pct + QStringLiteral("%");
        break;
    }
    case Kind::Downloaded:
        m_symbol = m_iconSymbol;
        m_symbolSize = 18;
        m_symbolBold = false;
        m_subtitle = m_sizeText.value_or(QString());
        break;
    case Kind::Unavailable:
        m_symbol = QStringLiteral("exclamationmark.circle");
        m_symbolSize = 18;
        m_symbolBold = false;
        m_subtitle = qtTrId("media_unavailable");
        break;
    }
    // Emitted once after all fields are set, so bindings do not read a mixture of two states.
    emit lookChanged();
}

void FileMessageViewModel::transferChanged(const QVariantMap& info) {
    const QVariant url = info.value(QStringLiteral("url"));
    // The type check matters when the address is empty: a missing "url" entry also converts to an
    // empty string and would match.
    if (url.typeId() != QMetaType::QString || url.toString() != m_urlString)
        return;
    // During an upload currentState() does not consult FileTransfer, so rendering again would
    // change nothing.
    if (m_uploading)
        return;
    // The notification only says that something changed; the state itself is read anew from
    // FileTransfer.
    render(currentState());
}
