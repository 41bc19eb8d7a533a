import QtQuick
import Brelo.Session

// The root scene while the saved account's session waits for its keyring to
// be unlocked.
KeyringLockedView {
    objectName: "keyringLockedView"
}
