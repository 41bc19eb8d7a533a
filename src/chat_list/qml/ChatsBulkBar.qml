import QtQuick
import Brelo.ChatList

// Edit mode's bulk bar in the tab bar's place: hidden until edit mode starts,
// then it slides in; its actions wait for a selection.
Item {
    id: host
    required property ChatsListViewModel vm

    BulkActionsBar {
        id: bulkBar
        objectName: "bulkBar"
        // The band the tab bar and the search button share (the tab
        // container's layout).
        readonly property real band: Math.min(host.width, 560)
        x: Math.round((host.width - band) / 2) - 4
        width: band + 8
        height: 62
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 14 : -height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        enabled: shown
        readonly property bool shown: host.vm.editMode.isEditing
        actionsEnabled: host.vm.editMode.selectedIds.length > 0
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200 } }
        actions: host.vm.editMode.actions
        onTriggered: (key) => host.vm.editMode.trigger(key)
    }
}
