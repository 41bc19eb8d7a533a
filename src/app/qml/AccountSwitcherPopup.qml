import QtQuick
import Brelo.Session
import Brelo.Style

// The account switcher in its sheet, as the main tabs open it on a long press
// or a right click of the settings tab. Loaded by its address the first time
// it opens, so a start does not compile it. It asks for the sign-in of a
// further account through `addAccountRequested` (0.3 s after it closed itself).
BreloSheet {
    id: switcher
    objectName: "accountSwitcher"
    signal addAccountRequested()
    height: contentItem.implicitHeight
    onOpened: (contentItem as AccountSwitcherSheet).focusFirstRow()
    contentItem: AccountSwitcherSheet {
        onCloseRequested: switcher.close()
        onAddAccountRequested: switcher.addAccountRequested()
    }
}
