pragma Singleton
import QtQuick

// The neutral colours and the type faces every screen shares. The accent and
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
}
