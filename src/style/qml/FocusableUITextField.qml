pragma ComponentBehavior: Bound

import QtQuick
import Brelo.Style

// The text field of the floating search: reports every change of its text,
// follows `isFocused` (taking or giving up the keyboard focus on the next turn
// of the event loop) and gives the focus up on Return, leaving the search open.
Item {
    id: root
    property string text
    property bool isFocused
    property string placeholder
    signal textEdited(string text)
    readonly property alias input: input

    implicitWidth: 120
    implicitHeight: Math.max(input.implicitHeight, placeholderLabel.implicitHeight)

    function takeFocus() {
        if (root.isFocused && !input.activeFocus)
            input.forceActiveFocus()
    }
    function dropFocus() {
        if (!root.isFocused && input.activeFocus)
            input.focus = false
    }
    // Every change of the bar brings the field in line with it.
    function update() {
        if (input.text !== root.text)
            input.text = root.text
        if (root.isFocused && !input.activeFocus)
            // Qt.callLater: Qt 6.4's qmllint takes it for a QJSValue property (a false
            // positive), so lines calling it switch that check off.
            Qt.callLater(takeFocus) // qmllint disable type
        else if (!root.isFocused && input.activeFocus)
            Qt.callLater(dropFocus)
    }
    onTextChanged: update()
    onIsFocusedChanged: update()
    onPlaceholderChanged: update()
    Component.onCompleted: update()

    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        font.family: BreloTheme.uiFont
        font.pixelSize: BreloTheme.fontBody
        color: BreloTheme.text
        selectionColor: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.55)
        selectedTextColor: "white"
        selectByMouse: true
        clip: true
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        EnterKey.type: Qt.EnterKeySearch
        onTextEdited: root.textEdited(text)
        onAccepted: focus = false
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholder

        cursorDelegate: Rectangle {
            width: 2
            color: BreloTheme.text
            visible: input.cursorVisible
        }
    }
    Text {
        id: placeholderLabel
        anchors.fill: input
        text: root.placeholder
        font: input.font
        color: BreloTheme.textSecondary
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
        elide: Text.ElideRight
        visible: input.length === 0 && input.preeditText.length === 0
    }
}
