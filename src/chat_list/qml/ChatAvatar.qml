import QtQuick
import Brelo.Media
import Brelo.Style

// A 52 px round picture of a chat or person: the "/80.jpg" picture through
// the image cache, the initial on the elevated surface until it loads (and
// when there is none), the bookmark of the saved-messages chat, and the
// green dot of someone online.
Item {
    id: avatar
    property string url
    property string initial
    property bool saved: false
    property bool online: false
    property real size: 52
    width: size
    height: size

    // Qt 6.4's Loader refuses components bound to their file (pragma
    // ComponentBehavior: Bound), the one way qmllint accepts ids from outside
    // a component: the initial is looked up at run time.
    Component {
        id: initialCircle
        Rectangle {
            radius: width / 2
            color: BreloTheme.surfaceElevated
            Text {
                anchors.centerIn: parent
                text: avatar.initial // qmllint disable unqualified
                textFormat: Text.PlainText
                color: ThemeManager.accent
                font.family: BreloTheme.uiFont
                font.pixelSize: BreloTheme.fontTitle2
                font.weight: Font.DemiBold
            }
        }
    }
    Loader {
        anchors.fill: parent
        active: avatar.saved
        sourceComponent: Rectangle {
            radius: width / 2
            color: Qt.rgba(ThemeManager.accent.r, ThemeManager.accent.g, ThemeManager.accent.b, 0.18)
            BreloIcon { anchors.centerIn: parent; symbol: "bookmark.fill"; size: 22; color: ThemeManager.accent }
        }
    }
    Loader {
        anchors.fill: parent
        active: !avatar.saved && avatar.url.length === 0
        sourceComponent: initialCircle
    }
    // The picture, made for a chat or person that has one.
    Loader {
        anchors.fill: parent
        active: !avatar.saved && avatar.url.length > 0
        sourceComponent: CachedAsyncImage {
            objectName: "chatAvatarPicture"
            url: avatar.url // qmllint disable unqualified
            radius: width / 2
            placeholder: initialCircle // qmllint disable unqualified
        }
    }
    Rectangle {
        visible: avatar.online
        width: 14
        height: 14
        radius: 7
        x: avatar.width - width + 1
        y: avatar.height - height + 1
        color: BreloTheme.green
        border.width: 2
        border.color: ThemeManager.background
    }
}
