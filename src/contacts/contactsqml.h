#pragma once

class ContactsStore;

// The contacts subsystem's C++ types for QML, under "Brelo.Core": the store
// as the singleton "ContactsStore" and the view models of its screens and
// sheets.
namespace ContactsQml {
void registerTypes();
// The store QML is given (tests); the application's own store when none is
// set before QML first asks for it.
void useStore(ContactsStore* store);
}  // namespace ContactsQml
