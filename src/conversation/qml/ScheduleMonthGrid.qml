import QtQuick
import QtQuick.Controls
import Brelo.Style

// The month of the schedule sheet, a day in each cell; days before
// `firstDay` cannot be chosen. Its file is not bound to its components
// (no ComponentBehavior pragma): MonthGrid marks its cells through the
// context the grid makes them in, which a bound cell does not have.
MonthGrid {
    id: grid
    required property date firstDay  // the earliest day allowed, at its start
    required property date chosen
    required property color accent
    signal dayChosen(int year, int month, int day)

    function sameDay(a, b) {
        return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
    }

    // In a file not bound to its components qmllint cannot follow the
    // cells' reads of the grid's own members.
    // qmllint disable unqualified
    delegate: Item {
        id: cell
        required property var model
        readonly property bool inMonth: cell.model.month === grid.month
        readonly property bool allowed: inMonth && cell.model.date >= grid.firstDay
        readonly property bool selected: inMonth && grid.sameDay(cell.model.date, grid.chosen)
        implicitWidth: 40
        implicitHeight: 36
        Accessible.role: cell.inMonth ? Accessible.Button : Accessible.NoRole
        Accessible.name: cell.model.date.toLocaleDateString(grid.locale, Locale.LongFormat)
        Accessible.selected: cell.selected
        Accessible.onPressAction: if (cell.allowed) grid.dayChosen(cell.model.year, cell.model.month, cell.model.day)
        Rectangle {
            anchors.centerIn: parent
            width: 34
            height: 34
            radius: 17
            color: cell.selected ? grid.accent : "transparent"
        }
        Text {
            anchors.centerIn: parent
            visible: cell.inMonth
            text: cell.model.day
            textFormat: Text.PlainText
            color: cell.selected ? "white" : (cell.allowed ? BreloTheme.text : BreloTheme.textSecondary)
            opacity: cell.allowed ? 1 : 0.5
            font.family: BreloTheme.uiFont
            font.pixelSize: BreloTheme.fontBody
            font.weight: cell.selected ? Font.DemiBold : Font.Normal
        }
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            enabled: cell.allowed
            onTapped: grid.dayChosen(cell.model.year, cell.model.month, cell.model.day)
        }
    }
    // qmllint enable unqualified
}
