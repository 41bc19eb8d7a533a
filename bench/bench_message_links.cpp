// A message of 10,000 web addresses (280,000 characters): its row built and
// its label laid out as the bubble lays it out (rich text wrapped at the
// bubble's width, in the app's font), against a message of the same length
// made of words without any address. The two sides alternate, seven runs
// each, and their medians are compared: the row is built and laid out on the
// GUI thread each time it shows.
#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdio>

#include "timedsides.h"

#include "conversation/messagerowbuilder.h"

namespace {
constexpr int kAddresses = 10000;
// The bubble's text width in a 600-pixel row, as the bare Texts of the
// conversation benchmark lay it out.
constexpr double kTextWidth = 600 * 0.75 - 28;

Message messageOf(const QString& text) {
    Message m;
    m.id = 1;
    m.chatId = QStringLiteral("chat-1");
    m.senderId = QStringLiteral("peer");
    m.text = text;
    m.createdAt = QStringLiteral("2026-12-01T10:05:00.000Z");
    return m;
}

// Builds the row and lays its label out; the laid-out height.
double buildAndLayOut(const Message& message, const RowContext& context) {
    const MessageRow row = MessageRowBuilder::build(message, context);
    QTextDocument doc;
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(16);
    doc.setDefaultFont(font);
    doc.setTextWidth(kTextWidth);
    doc.setHtml(row.label);
    return doc.documentLayout()->documentSize().height();
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString links, words;
    for (int i = 0; i < kAddresses; ++i) {
        links += QStringLiteral("https://s%1.example/page ").arg(i, 5, 10, QLatin1Char('0'));
        words += QStringLiteral("Plain text s%1 with word ").arg(i, 5, 10, QLatin1Char('0'));
    }
    const Message withLinks = messageOf(links);
    const Message withWords = messageOf(words);
    RowContext context;
    context.myId = QStringLiteral("me");

    double heights = 0;
    const TimedSides::Medians m = TimedSides::alternate(
        7, [&] { heights += buildAndLayOut(withWords, context); },
        [&] { heights += buildAndLayOut(withLinks, context); });

    std::printf("words: %lld characters built and laid out in %.1f ms (median of %d)\n",
                static_cast<long long>(words.size()), m.reference, m.runs);
    std::printf("%d addresses: %lld characters built and laid out in %.1f ms (median of %d) (%.0f)\n", kAddresses,
                static_cast<long long>(links.size()), m.subject, m.runs, heights);
    TimedSides::printRatio("many_links_row", m.subject, m.reference, 1.5);
    return 0;
}
