#include "app/fontsetup.h"

#include <fontconfig/fontconfig.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

#include "platform/log.h"

namespace {
struct FontGlob {
    const char* dir;
    const char* pattern;
};
// Every file that matches counts; each pattern must match at least one file.
// Names are exact where other packages put further files in the same folder.
const FontGlob kFonts[] = {
    {"/usr/share/fonts/opentype/inter", "Inter-*.otf"},                  // fonts-inter
    {"/usr/share/fonts/truetype/jetbrains-mono", "JetBrainsMono-*.ttf"},  // fonts-jetbrains-mono
    {"/usr/share/fonts/opentype/noto", "NotoSansCJK-Regular.ttc"},        // fonts-noto-cjk
    {"/usr/share/fonts/opentype/noto", "NotoSansCJK-Bold.ttc"},
    {"/usr/share/fonts/truetype/noto", "NotoColorEmoji.ttf"},             // fonts-noto-color-emoji
    {"/usr/share/fonts/truetype/dejavu", "DejaVuSans.ttf"},               // fonts-dejavu-core
    {"/usr/share/fonts/truetype/dejavu", "DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/dejavu", "DejaVuSansMono.ttf"},
    {"/usr/share/fonts/truetype/dejavu", "DejaVuSansMono-Bold.ttf"},
};

QString cjkRegion(const QString& language) {
    if (language == QLatin1String("ja"))
        return QStringLiteral("JP");
    if (language == QLatin1String("ko"))
        return QStringLiteral("KR");
    return QStringLiteral("SC");
}

QStringList cjkFamilies(const QString& language, bool mono) {
    QStringList regions{cjkRegion(language)};
    for (const QString& r : {QStringLiteral("SC"), QStringLiteral("JP"), QStringLiteral("KR"), QStringLiteral("TC")})
        if (!regions.contains(r))
            regions << r;
    QStringList out;
    for (const QString& r : regions)
        out << (mono ? QStringLiteral("Noto Sans Mono CJK ") : QStringLiteral("Noto Sans CJK ")) + r;
    return out;
}

// The code points of emoji (faces, pictographs, transport, flags...). DejaVu
// draws some of them in black and white, and fallback reaches it before the
// colour emoji font; they are taken out of DejaVu's coverage when fontconfig
// scans it, so these come in colour everywhere.
const std::pair<unsigned, unsigned> kEmojiRanges[] = {
    {0x1F1E6, 0x1F1FF}, {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

QString emojiLeaveDejaVu() {
    QString ranges;
    for (const auto& [first, last] : kEmojiRanges)
        ranges += QStringLiteral("<range><int>0x%1</int><int>0x%2</int></range>").arg(first, 0, 16).arg(last, 0, 16);
    QString out;
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono"})
        out += QStringLiteral("  <match target=\"scan\"><test name=\"family\"><string>%1</string></test>"
                              "<edit name=\"charset\" mode=\"assign\"><minus><name>charset</name><charset>%2</charset>"
                              "</minus></edit></match>\n")
                   .arg(QLatin1String(family), ranges);
    return out;
}

QString familyList(const QStringList& families) {
    QString out;
    for (const QString& f : families)
        out += QStringLiteral("<family>%1</family>").arg(f.toHtmlEscaped());
    return out;
}
}  // namespace

namespace FontSetup {
QString uiFamily() { return QStringLiteral("Inter"); }
QString monoFamily() { return QStringLiteral("JetBrains Mono"); }

QStringList requiredFiles() {
    QStringList out;
    for (const FontGlob& g : kFonts) {
        const QDir dir(QString::fromLatin1(g.dir));
        const QStringList names = dir.entryList({QString::fromLatin1(g.pattern)}, QDir::Files, QDir::Name);
        if (names.isEmpty())
            out << dir.filePath(QString::fromLatin1(g.pattern));
        for (const QString& n : names)
            out << dir.filePath(n);
    }
    return out;
}

QStringList missingFiles() {
    QStringList out;
    for (const QString& f : requiredFiles())
        if (!QFileInfo::exists(f))
            out << f;
    return out;
}

QString configText(const QString& filesDir, const QString& cacheDir, const QString& language) {
    QStringList sans{uiFamily(), QStringLiteral("DejaVu Sans")};
    sans << cjkFamilies(language, false) << QStringLiteral("Noto Color Emoji");
    QStringList mono{monoFamily(), QStringLiteral("DejaVu Sans Mono")};
    mono << cjkFamilies(language, true) << QStringLiteral("Noto Color Emoji");

    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n");
    xml += QStringLiteral("<fontconfig>\n");
    xml += QStringLiteral("  <dir>%1</dir>\n").arg(filesDir.toHtmlEscaped());
    xml += QStringLiteral("  <cachedir>%1</cachedir>\n").arg(cacheDir.toHtmlEscaped());
    // Never rescanned: a rescan that finds the configuration out of date
    // replaces it with the system's.
    xml += QStringLiteral("  <config><rescan><int>0</int></rescan></config>\n");
    // Any family that is not known ends in the sans-serif list.
    xml += QStringLiteral("  <match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit></match>\n");
    xml += QStringLiteral("  <alias binding=\"same\"><family>%1</family><default><family>sans-serif</family></default></alias>\n").arg(uiFamily());
    xml += QStringLiteral("  <alias binding=\"same\"><family>%1</family><default><family>monospace</family></default></alias>\n").arg(monoFamily());
    xml += QStringLiteral("  <alias binding=\"same\"><family>sans-serif</family><prefer>%1</prefer></alias>\n").arg(familyList(sans));
    xml += QStringLiteral("  <alias binding=\"same\"><family>serif</family><prefer>%1</prefer></alias>\n").arg(familyList(sans));
    xml += QStringLiteral("  <alias binding=\"same\"><family>system-ui</family><prefer>%1</prefer></alias>\n").arg(familyList(sans));
    xml += QStringLiteral("  <alias binding=\"same\"><family>monospace</family><prefer>%1</prefer></alias>\n").arg(familyList(mono));
    xml += emojiLeaveDejaVu();
    xml += QStringLiteral("  <alias binding=\"same\"><family>emoji</family><prefer><family>Noto Color Emoji</family></prefer></alias>\n");
    // Grey-scale antialiasing with light hinting: the same pixels on every screen.
    xml += QStringLiteral(
        "  <match target=\"font\">\n"
        "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
        "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
        "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
        "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
        "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>\n"
        "  </match>\n");
    xml += QStringLiteral("</fontconfig>\n");
    return xml;
}

bool configure(const QString& dir, const QString& language) {
    const QStringList missing = missingFiles();
    if (!missing.isEmpty()) {
        Log::ui().error(QStringLiteral("Fonts: missing %1; using the system's fonts").arg(missing.join(QStringLiteral(", "))));
        return false;
    }
    const QString filesDir = QDir(dir).filePath(QStringLiteral("files"));
    // Named after what the scan keeps: a cache made under other scan rules
    // is not reused.
    const QString cacheDir = QDir(dir).filePath(QStringLiteral("cache-emoji"));
    if (!QDir().mkpath(filesDir) || !QDir().mkpath(cacheDir)) {
        Log::ui().error(QStringLiteral("Fonts: cannot create %1").arg(dir));
        return false;
    }
    // The folder holds links to exactly the files above, nothing else.
    const QStringList wanted = requiredFiles();
    QStringList names;
    for (const QString& f : wanted)
        names << QFileInfo(f).fileName();
    QDir files(filesDir);
    for (const QString& existing : files.entryList(QDir::Files | QDir::System))
        if (!names.contains(existing) || QFileInfo(files.filePath(existing)).symLinkTarget().isEmpty())
            files.remove(existing);
    for (const QString& f : wanted) {
        const QString link = files.filePath(QFileInfo(f).fileName());
        if (QFileInfo(link).symLinkTarget() == f)
            continue;
        QFile::remove(link);
        if (!QFile::link(f, link)) {
            Log::ui().error(QStringLiteral("Fonts: cannot link %1").arg(f));
            return false;
        }
    }
    // The configuration is this process's own: fontconfig is handed it
    // directly, so nothing in the environment tells the programs the
    // application starts (a browser, a file's viewer) to use it. The fonts are
    // the configuration's own folder, not application fonts, which Qt clears
    // whenever it drops one of its own.
    FcConfig* config = FcConfigCreate();
    if (!config) {
        Log::ui().error(QStringLiteral("Fonts: no configuration; using the system's fonts"));
        return false;
    }
    const QByteArray text = configText(filesDir, cacheDir, language).toUtf8();
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(text.constData()), FcTrue) ||
        !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        Log::ui().error(QStringLiteral("Fonts: configuration refused; using the system's fonts"));
        return false;
    }
    FcConfigDestroy(config);  // fontconfig holds it as the current one
    return true;
}
}  // namespace FontSetup
