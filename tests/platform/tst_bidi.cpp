// Names that peers write are drawn isolated: whatever bidi controls they
// hold reorder nothing around them. File names lose those controls.
#include <QGuiApplication>
#include <QTextLayout>
#include <QtTest>

#include "platform/bidi.h"

namespace {
// Where each character of `text` is drawn, left edge, laid out on one line
// as a label draws it.
QList<qreal> drawnAt(const QString& text) {
    QTextLayout layout(text, QGuiApplication::font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    QList<qreal> x;
    for (int i = 0; i < text.size(); ++i)
        x << line.cursorToX(i);
    return x;
}

// Whether `after` reads left to right behind the name: each of its
// characters stands right of the one before.
bool readsOnwards(const QString& shownName, const QString& after) {
    const QString text = QStringLiteral("Said by ") + shownName + after;
    const QList<qreal> x = drawnAt(text);
    const int start = int(text.size() - after.size());
    for (int i = start + 1; i < text.size(); ++i)
        if (!(x[i] > x[i - 1]))
            return false;
    return true;
}
}  // namespace

class TestBidi : public QObject {
    Q_OBJECT

private slots:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inside");  // what the isolate holds
        QTest::newRow("override at the end") << u"Alice\u202E (admin)"_qs << "Alice (admin)";
        QTest::newRow("override in front") << u"\u202EBob"_qs << "Bob";
        QTest::newRow("pop closes the isolate early") << u"Mallory\u2069\u202E (admin)"_qs << "Mallory (admin)";
        QTest::newRow("left-to-right override") << u"\u202DZoe\u202C"_qs << u"Zoe\u202C"_qs;
        QTest::newRow("right-to-left embedding") << u"Eve\u202B"_qs << u"Eve\u202B"_qs;
        QTest::newRow("isolate never closed") << u"Dan\u2067"_qs << "Dan";
        QTest::newRow("every isolate") << u"\u2066a\u2067b\u2068c\u2069"_qs << "abc";
        QTest::newRow("stray pop") << u"Kim\u2069\u202C"_qs << u"Kim\u202C"_qs;
        QTest::newRow("marks stay") << u"Ari\u200F\u200E"_qs << u"Ari\u200F\u200E"_qs;
        QTest::newRow("Hebrew name") << u"\u05D3\u05E0\u05D9"_qs << u"\u05D3\u05E0\u05D9"_qs;
    }
    // The name's own isolates and overrides go; the text after an isolated
    // name keeps its order, whatever the name held.
    void names() {
        QFETCH(QString, name);
        QFETCH(QString, inside);
        const QString shown = Bidi::isolate(name);
        QCOMPARE(shown, QChar(0x2068) + inside + QChar(0x2069));
        QVERIFY(readsOnwards(shown, QStringLiteral(" wrote at 10:05")));
    }
    // The faults themselves: drawn bare, an override turns the rest around;
    // wrapped as it is, a pop inside the name closes the isolate and the
    // override after it does the same.
    void bareOrMerelyWrappedReversesTheRest() {
        QVERIFY(!readsOnwards(u"Alice\u202E (admin)"_qs, QStringLiteral(" wrote at 10:05")));
        QVERIFY(!readsOnwards(u"\u2068Mallory\u2069\u202E (admin)\u2069"_qs, QStringLiteral(" wrote at 10:05")));
        QVERIFY(Bidi::isolate(QString()).isEmpty());
        QVERIFY(Bidi::isolate(u"\u2069\u202E"_qs).isEmpty());
    }

    void fileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("override hides the ending") << u"Report\u202Excod.exe"_qs << "Reportxcod.exe";
        QTest::newRow("embeddings and marks") << u"\u202Ba\u200F.pdf\u202C\u200E"_qs << "a.pdf";
        QTest::newRow("isolates") << u"\u2066x\u2069\u2067y\u2068z.txt"_qs << "xyz.txt";
        QTest::newRow("Arabic letter mark") << u"a\u061Cb.doc"_qs << "ab.doc";
        QTest::newRow("other invisible characters stay") << u"a\u200Bb.txt"_qs << u"a\u200Bb.txt"_qs;
        QTest::newRow("right-to-left letters stay") << u"\u05E7\u05D5\u05D1\u05E5.pdf"_qs
                                                    << u"\u05E7\u05D5\u05D1\u05E5.pdf"_qs;
    }
    void fileNames() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(Bidi::fileName(name), shown);
        QCOMPARE(Bidi::shownFileName(name), Bidi::isolate(shown));
        for (const QChar c : Bidi::fileName(name))
            QVERIFY(!Bidi::isControl(c.unicode()));
    }

    // An avatar's letter is the first character that shows.
    void fromFirstVisible_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("override in front") << u"\u202EEve"_qs << "Eve";
        QTest::newRow("isolate and zero-width space") << u"\u2067\u200BPayroll"_qs << "Payroll";
        QTest::newRow("tag character in front") << u"\U000E0041a"_qs << "a";
        QTest::newRow("joiners inside an emoji stay") << u"\u202E\U0001F468\u200D\U0001F469"_qs
                                                      << u"\U0001F468\u200D\U0001F469"_qs;
        QTest::newRow("nothing that shows") << u"\u202E\u2069"_qs << "";
    }
    void fromFirstVisible() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Bidi::fromFirstVisible(text), shown);
    }

    // The letter every avatar draws of the name shown beside it: one rule
    // for the chat list, the contacts, the folders' cards and the profiles.
    void initial_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("lower case") << "zed" << "Z";
        QTest::newRow("accented") << u"\u00e9mile"_qs << u"\u00c9"_qs;
        QTest::newRow("combining accent") << u"e\u0301clair"_qs << u"E\u0301"_qs;
        QTest::newRow("outside the basic plane") << u"\U0001F600x"_qs << u"\U0001F600"_qs;
        QTest::newRow("family emoji") << u"\U0001F468\u200D\U0001F469\u200D\U0001F467 home"_qs
                                      << u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs;
        QTest::newRow("override in front") << u"\u202Emax"_qs << "M";
        QTest::newRow("kana") << u"\u3086\u304d"_qs << u"\u3086"_qs;
        QTest::newRow("nothing that shows") << u"\u202E\u2069"_qs << "";
    }
    void initial() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(Bidi::initial(name), letter);
    }

    void invisibleCharacters_data() {
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("invisible");
        QTest::newRow("right-to-left override") << 0x202Eu << true << true;
        QTest::newRow("first-strong isolate") << 0x2068u << true << true;
        QTest::newRow("left-to-right mark") << 0x200Eu << true << true;
        QTest::newRow("zero-width space") << 0x200Bu << false << true;
        QTest::newRow("zero-width joiner") << 0x200Du << false << true;
        QTest::newRow("byte-order mark") << 0xFEFFu << false << true;
        QTest::newRow("soft hyphen") << 0x00ADu << false << true;
        QTest::newRow("tag letter") << 0xE0041u << false << true;
        QTest::newRow("Hangul filler") << 0x3164u << false << true;
        QTest::newRow("combining grapheme joiner") << 0x034Fu << false << true;
        QTest::newRow("letter") << uint('a') << false << false;
        QTest::newRow("Hebrew letter") << 0x05D0u << false << false;
        QTest::newRow("space") << uint(' ') << false << false;
    }
    void invisibleCharacters() {
        QFETCH(uint, code);
        QFETCH(bool, control);
        QFETCH(bool, invisible);
        QCOMPARE(Bidi::isControl(char32_t(code)), control);
        QCOMPARE(Bidi::isInvisible(char32_t(code)), invisible);
    }
};

QTEST_MAIN(TestBidi)
#include "tst_bidi.moc"
