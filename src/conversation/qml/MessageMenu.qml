import QtQuick
import QtQuick.Controls
import Brelo.Core

// The menu of one message, built from the list's items (with submenus).
Menu {
    id: menu
    objectName: "messageMenu"
    property int row: -1
    property var entries: []
    signal chosen(string action)

    onEntriesChanged: rebuild()

    function rebuild() {
        while (menu.count > 0)
            menu.takeItem(0).destroy()
        while (menu.menuAt(0) !== null) {
            const m = menu.menuAt(0)
            menu.removeMenu(m)
            m.destroy()
        }
        // Every item and submenu is owned by this menu: objects without a
        // parent would belong to the script engine, whose collector could
        // delete a submenu the menu still refers to.
        for (const entry of entries) {
            if (entry.submenu) {
                const sub = submenuComponent.createObject(menu, { "title": entry.title })
                for (const child of entry.submenu)
                    sub.addItem(itemComponent.createObject(sub, { "entry": child }))
                menu.addMenu(sub)
            } else {
                menu.addItem(itemComponent.createObject(menu, { "entry": entry }))
            }
        }
    }

    Component {
        id: itemComponent
        MenuItem {
            property var entry
            objectName: "menu_" + entry.action
            text: entry.title
            icon.source: Icons.source(entry.symbol)
            Component.onCompleted: if (entry.destructive) palette.windowText = "#EF4444"
            onTriggered: menu.chosen(entry.action)
        }
    }
    Component {
        id: submenuComponent
        Menu {}
    }
}
