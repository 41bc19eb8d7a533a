pragma Singleton
import QtQuick

// The neutral colours, the type faces, the type scale and the spacing steps
// every screen shares. The accent and
// the background come from ThemeManager. The application is always dark.
QtObject {
    readonly property color surfaceElevated: Qt.rgba(1, 1, 1, 0.04)
    readonly property color text: Qt.rgba(242 / 255, 242 / 255, 242 / 255, 1)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.4)
    readonly property color textMuted: Qt.rgba(1, 1, 1, 0.15)
    readonly property color green: Qt.rgba(16 / 255, 185 / 255, 129 / 255, 1)
    readonly property color destructive: Qt.rgba(239 / 255, 68 / 255, 68 / 255, 1)
    readonly property color border: Qt.rgba(1, 1, 1, 0.05)
    readonly property color borderHover: Qt.rgba(1, 1, 1, 0.1)
    // The standard green of success marks in the dark appearance.
    readonly property color systemGreen: Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1)

    readonly property string uiFont: "Inter"
    readonly property string monoFont: "JetBrains Mono"

    // The type scale, in pixels, smallest first. Screens name a step of it
    // instead of writing a size.
    readonly property int fontMicro: 9          // badges inside small marks
    readonly property int fontTiny: 10          // counters, tab captions
    readonly property int fontCaption2: 11      // times, secondary captions
    readonly property int fontCaption: 12       // captions, section notes
    readonly property int fontFootnote: 13      // subtitles, previews
    readonly property int fontSubhead: 14       // secondary rows, buttons
    readonly property int fontBody: 15          // message text, rows
    readonly property int fontCallout: 16       // titles of rows, fields
    readonly property int fontHeadline: 17      // navigation titles
    readonly property int fontTitle3: 18
    readonly property int fontTitle2: 20
    readonly property int fontTitle: 22
    readonly property int fontLargeTitle: 24
    readonly property int fontDisplaySmall: 28
    readonly property int fontDisplay: 30
    readonly property int fontDisplayLarge: 32  // keypad digits, big names
    readonly property int fontHero: 52          // a call's timer-sized glyphs

    // Spacing comes in units of two pixels: spaceN is N units. Margins,
    // paddings and the spacing of rows and columns use these steps.
    readonly property int spacingUnit: 2
    readonly property int space1: spacingUnit
    readonly property int space2: 2 * spacingUnit
    readonly property int space3: 3 * spacingUnit
    readonly property int space4: 4 * spacingUnit
    readonly property int space5: 5 * spacingUnit
    readonly property int space6: 6 * spacingUnit
    readonly property int space7: 7 * spacingUnit
    readonly property int space8: 8 * spacingUnit
    readonly property int space9: 9 * spacingUnit
    readonly property int space10: 10 * spacingUnit
    readonly property int space12: 12 * spacingUnit
    readonly property int space14: 14 * spacingUnit
    readonly property int space16: 16 * spacingUnit
}
