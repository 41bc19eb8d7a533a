#pragma once
#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>

// The pure decisions behind one message bubble: grid sizes, icons, colours,
// link marking and the space kept free for the time. The QML cell only lays
// out what these give.
class MessageCell {
public:
    // How many images stand in each row of the grid, top row first.
    static QList<int> gridRows(int count);
    // Width of the image grid in a row of the given content width.
    static double gridWidth(double contentWidth);
    // Height of one grid row of n images, 74 ... 380.
    static double rowHeight(double gridWidth, int n);
    // Height of a single image of that pixel size (ratio 0.75 when unknown).
    static double singleImageHeight(double gridWidth, double pixelWidth, double pixelHeight);
    // Height of the whole grid; 0 without media.
    static double gridHeight(double gridWidth, int count, bool hasMedia, double mediaWidth, double mediaHeight);

    // The symbol of a file card for a MIME type and file name.
    static QString iconSymbol(const QString& type, const QString& name);

    // One of seven name colours, the same for a sender on every device.
    static int senderColorIndex(const std::optional<QString>& senderId);
    static QColor senderColor(const std::optional<QString>& senderId);
    // The accent, unless it is too grey or too dark for an outgoing bubble.
    static QColor outgoingBubbleColor(const QColor& accent);
    static QColor incomingLinkColor();

    struct Link {
        int start = 0;   // where the address stands in the text
        int length = 0;
        QString url;     // what a click opens
        QString text;    // what is drawn for it: the address itself
    };
    // At most this many addresses of one text are links; those after them
    // stay plain text. Each link is an anchor of its own to lay out, and a
    // text may hold thousands.
    static constexpr int kMaxLinks = 100;
    // The first kMaxLinks web and e-mail addresses in the text (e-mail as
    // "mailto:"). An address ends at any invisible character, and its host
    // is drawn in letters that cannot pass for another's (see
    // messagecell.cpp).
    static QList<Link> detectLinks(const QString& text);
    // Rich text of the escaped text with its links as anchors in the link
    // colour; none when the text has no link.
    static std::optional<QString> linkified(const QString& text, const QColor& textColor, const QColor& linkColor);
    // The escaped text as rich text (line breaks and runs of blanks kept).
    static QString escapedRich(const QString& text);

    // The header of a forwarded message: "forwarded from" and the author's
    // name, linked to the author's profile when the id is known.
    static QString forwardedHeaderText(const QString& name, const std::optional<QString>& userId, bool isMine,
                                       const QColor& accent);
    // The quote of a reply: sender line, snippet line and a small gap.
    static QString quoteText(const QString& sender, const std::optional<QString>& snippet, bool isMine,
                             const QColor& accent);

    // Width kept free at the end of the last text line for time and mark.
    static double timeReservedWidth(const QString& time, bool isMine);
    // Invisible rich-text run at least `width` wide (cached per whole width).
    static QString spacerText(double width);

    // "340 bytes", "12 KB", "1.5 MB" (decimal units).
    static QString fileSizeText(qint64 bytes);

    static QString colorName(const QColor& color);  // #AARRGGBB for rich text
};
