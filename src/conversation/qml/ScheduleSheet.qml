pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Brelo.Conversation
import Brelo.Platform
import Brelo.Style

// When the service should send the composer's text: a month grid with the
// hour and minute, nothing earlier than one minute from now.
BreloSheet {
    id: sheet
    objectName: "scheduleSheet"
    required property LiveChatViewModel viewModel
    property color accent: ThemeManager.accent
    readonly property ConversationAttachments attachments: viewModel.attachments
    readonly property date chosen: viewModel.scheduleDate
    property date minimum: new Date()
    property int shownMonth: 0
    property int shownYear: 2000
    readonly property var calendarLocale: Qt.locale(L10n.language)

    function dayStart(d) { return new Date(d.getFullYear(), d.getMonth(), d.getDate()) }
    // Every choice is held to the earliest moment, taken anew each time.
    function choose(year, month, day, hour, minute) {
        minimum = attachments.scheduleMinimum()
        let when = new Date(year, month, day, hour, minute, 0)
        if (when < minimum)
            when = new Date(minimum.getTime())
        viewModel.scheduleDate = when
    }
    function showMonth(step) {
        let m = shownMonth + step
        let y = shownYear
        if (m < 0) { m = 11; y -= 1 }
        if (m > 11) { m = 0; y += 1 }
        if (new Date(y, m + 1, 0) < dayStart(minimum))
            return
        shownMonth = m
        shownYear = y
    }

    width: Math.min(400, parent ? parent.width - 48 : 400)
    height: content.implicitHeight + 24
    onAboutToShow: {
        minimum = attachments.scheduleMinimum()
        shownMonth = chosen.getMonth()
        shownYear = chosen.getFullYear()
    }
    onClosed: if (viewModel.showSchedulePicker) viewModel.showSchedulePicker = false

    // Parts of the content have ids, so it is built with the popup instead of
    // being deferred; the popup has no content of its own that deferring would
    // spare, which Qt 6.4's qmllint cannot tell.
    contentItem: Column { // qmllint disable deferred-property-id
        id: content
        spacing: BreloTheme.space9
        topPadding: BreloTheme.space2
        Item {
            width: parent.width
            height: 52
            AbstractButton {
                objectName: "scheduleCancel"
                Accessible.name: qsTrId("cancel")
                anchors.left: parent.left
                anchors.leftMargin: BreloTheme.space6
                anchors.verticalCenter: parent.verticalCenter
                padding: BreloTheme.space4
                contentItem: Text {
                    text: qsTrId("cancel")
                    textFormat: Text.PlainText
                    color: sheet.accent
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                }
                background: Item {}
                onClicked: sheet.close()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                BreloFocusRing { margin: 0; radius: 8 }
            }
            Text {
                anchors.centerIn: parent
                text: qsTrId("send_later")
                textFormat: Text.PlainText
                color: BreloTheme.text
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
            }
        }
        Column {
            x: 20
            width: parent.width - 40
            spacing: BreloTheme.space5
            Text {
                text: qsTrId("schedule_when")
                textFormat: Text.PlainText
                color: BreloTheme.textSecondary
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontFootnote
            }
            Item {
                width: parent.width
                height: 32
                Text {
                    objectName: "scheduleMonth"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.calendarLocale.standaloneMonthName(sheet.shownMonth, Locale.LongFormat) + " " + sheet.shownYear
                    textFormat: Text.PlainText
                    color: BreloTheme.text
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCallout
                    font.weight: Font.DemiBold
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: BreloTheme.space4
                    Repeater {
                        model: [-1, 1]
                        AbstractButton {
                            id: monthStep
                            required property int modelData
                            Accessible.name: qsTrId(modelData < 0 ? "schedule_previous_month" : "schedule_next_month")
                            width: 32
                            height: 32
                            enabled: modelData > 0 || new Date(sheet.shownYear, sheet.shownMonth, 0) >= sheet.dayStart(sheet.minimum)
                            opacity: enabled ? 1 : 0.3
                            contentItem: Item {
                                BreloIcon {
                                    anchors.centerIn: parent
                                    symbol: monthStep.modelData < 0 ? "chevron.left" : "chevron.right"
                                    size: 16
                                    color: sheet.accent
                                }
                            }
                            background: Item {}
                            onClicked: sheet.showMonth(modelData)
                            BreloFocusRing {}
                        }
                    }
                }
            }
            // Qt 6.4's qmllint knows no type for a control's locale (QLocale).
            DayOfWeekRow {
                width: parent.width
                locale: sheet.calendarLocale // qmllint disable type
                delegate: Text {
                    required property string shortName
                    text: shortName
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: BreloTheme.textSecondary
                    font.family: BreloTheme.uiFont
                    font.pixelSize: BreloTheme.fontCaption
                }
            }
            ScheduleMonthGrid {
                objectName: "scheduleGrid"
                width: parent.width
                month: sheet.shownMonth
                year: sheet.shownYear
                locale: sheet.calendarLocale // qmllint disable type
                firstDay: sheet.dayStart(sheet.minimum)
                chosen: sheet.chosen
                accent: sheet.accent
                onDayChosen: (year, month, day) => sheet.choose(year, month, day, sheet.chosen.getHours(),
                                                                sheet.chosen.getMinutes())
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: BreloTheme.space4
                Repeater {
                    model: ["hour", "minute"]
                    Row {
                        id: unit
                        required property string modelData
                        required property int index
                        spacing: BreloTheme.space4
                        Text {
                            visible: unit.index > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: ":"
                            color: BreloTheme.text
                            font.family: BreloTheme.monoFont
                            font.pixelSize: BreloTheme.fontTitle2
                        }
                        // A number with a step down and a step up on either side (wheel too).
                        Rectangle {
                            id: stepper
                            objectName: unit.modelData === "hour" ? "scheduleHour" : "scheduleMinute"
                            readonly property int highest: unit.modelData === "hour" ? 23 : 59
                            readonly property int value: unit.modelData === "hour" ? sheet.chosen.getHours() : sheet.chosen.getMinutes()
                            function step(by) {
                                const v = (value + by + highest + 1) % (highest + 1)
                                const c = sheet.chosen
                                sheet.choose(c.getFullYear(), c.getMonth(), c.getDate(),
                                             unit.modelData === "hour" ? v : c.getHours(),
                                             unit.modelData === "minute" ? v : c.getMinutes())
                            }
                            width: 132
                            height: 40
                            radius: 10
                            color: Qt.rgba(1, 1, 1, 0.06)
                            border.width: 1
                            border.color: Qt.rgba(1, 1, 1, 0.08)
                            Repeater {
                                model: [-1, 1]
                                AbstractButton {
                                    id: timeStep
                                    required property int modelData
                                    Accessible.name: qsTrId(modelData < 0 ? "schedule_earlier" : "schedule_later")
                                    x: modelData < 0 ? 0 : stepper.width - width
                                    width: 40
                                    height: stepper.height
                                    contentItem: Item {
                                        BreloIcon {
                                            anchors.centerIn: parent
                                            symbol: timeStep.modelData < 0 ? "chevron.left" : "chevron.right"
                                            size: 14
                                            color: sheet.accent
                                        }
                                    }
                                    background: Item {}
                                    autoRepeat: true
                                    onClicked: stepper.step(modelData)
                                    BreloFocusRing { margin: -1; radius: 9 }
                                }
                            }
                            Text {
                                anchors.centerIn: parent
                                text: (stepper.value < 10 ? "0" : "") + stepper.value
                                textFormat: Text.PlainText
                                color: BreloTheme.text
                                font.family: BreloTheme.monoFont
                                font.pixelSize: BreloTheme.fontTitle3
                            }
                            WheelHandler {
                                onWheel: (event) => stepper.step(event.angleDelta.y > 0 ? 1 : -1)
                            }
                        }
                    }
                }
            }
        }
        AbstractButton {
            id: scheduleButton
            objectName: "scheduleSend"
            Accessible.name: qsTrId("schedule_send")
            x: 20
            width: parent.width - 40
            topPadding: BreloTheme.space7
            bottomPadding: BreloTheme.space7
            contentItem: Text {
                text: qsTrId("schedule_send")
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: "white"
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontHeadline
                font.weight: Font.DemiBold
            }
            background: Rectangle {
                radius: 14
                color: sheet.accent
                opacity: scheduleButton.down ? 0.8 : 1
            }
            onClicked: sheet.attachments.scheduleCurrentMessage()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            BreloFocusRing { radius: 17 }
        }
    }
}
