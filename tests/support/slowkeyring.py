#!/usr/bin/python3
"""A Secret Service of a test's own, slow to answer.

Owns org.freedesktop.secrets on the session bus it is started on and holds
the items of a JSON file ({"<account attribute>": "<secret>"}), unlocked. It
serves what a libsecret lookup asks for: a plain session, SearchItems (by
the "account" attribute) and GetSecrets. Each search is answered only after
--delay-ms, as a keyring that sits behind its unlock prompt would.

With --refuse-stores it also plays a desktop whose keyring has no default
collection and whose user dismisses the prompt to create one: a store into
the default collection finds none (NoSuchObject on its alias), the request
to create it comes with a prompt, and the prompt completes dismissed.

With --locked its collection is the default one and starts locked, as a
login keyring does at a desktop's start when it was not opened with the
session: a search finds nothing in it (the way the desktop's keyring answers)
until an Unlock, whose prompt the user answers with the next word of
--unlock-answers ("accept" or "dismiss"; the last one stands for the rest).

A line "open" on standard input opens the collection without a prompt, as
the desktop (or another program) unlocking the keyring meanwhile does.

Every search and every answer is written to the --log file, one line each
with the time (seconds since 1970), the answer's line before the answer goes
out, and so is every refused store and every unlock prompt:
    search <account> <time>
    answer <account> found|missing <time>
    refused - <time>
    unlock accept|dismiss <time>
    opened - <time>
"ready" is printed on standard output once the name is owned.
"""
import argparse
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
SESSION = BASE + "/session/plain"
DEFAULT_ALIAS = BASE + "/aliases/default"
PROMPT = "org.freedesktop.Secret.Prompt"
NO_SUCH_OBJECT = "org.freedesktop.Secret.Error.NoSuchObject"


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def line(self, text):
        self.file.write("%s %.6f\n" % (text, time.time()))
        self.file.flush()


class MissingDefault(dbus.service.Object):
    """The default collection's alias, which names no collection."""

    @dbus.service.method("org.freedesktop.Secret.Collection", in_signature="a{sv}(oayays)b",
                         out_signature="oo")
    def CreateItem(self, _properties, _secret, _replace):
        raise dbus.exceptions.DBusException("no default collection", name=NO_SUCH_OBJECT)


class DismissedPrompt(dbus.service.Object):
    """The desktop's prompt to create a keyring, which its user cancels."""

    def __init__(self, bus, path, log):
        super().__init__(bus, path)
        self.log = log

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, _window_id):
        self.log.line("refused -")
        GLib.idle_add(self._dismiss)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        GLib.idle_add(self._dismiss)

    def _dismiss(self):
        # No collection was made: an empty path, of the type a finished
        # creation would answer.
        self.Completed(True, dbus.ObjectPath("/", variant_level=1))
        self.remove_from_connection()
        return False

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class UnlockPrompt(dbus.service.Object):
    """The desktop's prompt to unlock the collection, answered by the user."""

    def __init__(self, bus, path, service, answer):
        super().__init__(bus, path)
        self.service = service
        self.answer = answer

    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, _window_id):
        self.service.log.line("unlock " + self.answer)
        GLib.idle_add(self._complete)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        self.answer = "dismiss"
        GLib.idle_add(self._complete)

    def _complete(self):
        opened = []
        if self.answer == "accept":
            self.service.locked = False
            opened = [dbus.ObjectPath(COLLECTION)]
        self.Completed(self.answer != "accept", dbus.Array(opened, signature="o", variant_level=1))
        self.remove_from_connection()
        return False

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(dbus.service.Object):
    """The default collection, with the properties a client reads of it."""

    def __init__(self, bus, service):
        super().__init__(bus, COLLECTION)
        self.service = service

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        items = [] if self.service.locked else [dbus.ObjectPath(p) for p in sorted(self.service.paths)]
        return {"Items": dbus.Array(items, signature="o"), "Label": dbus.String("Login"),
                "Locked": dbus.Boolean(self.service.locked),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}


class Service(dbus.service.Object):
    def __init__(self, bus, items, delay_ms, log, locked=False, unlock_answers=()):
        super().__init__(bus, BASE)
        self.bus = bus
        self.prompts = 0
        self.has_collection = locked
        self.locked = locked
        self.unlock_answers = list(unlock_answers) or ["accept"]
        self.items = items  # account -> secret text
        self.paths = {COLLECTION + "/" + str(i): account for i, account in enumerate(sorted(items))}
        self.by_account = {account: path for path, account in self.paths.items()}
        self.delay_ms = delay_ms
        self.log = log

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao",
                         async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        account = str(attributes.get("account", ""))
        self.log.line("search " + account)

        def answer():
            # A locked collection shows nothing of what it holds.
            path = None if self.locked else self.by_account.get(account)
            self.log.line("answer %s %s" % (account, "found" if path else "missing"))
            found = [dbus.ObjectPath(path)] if path else []
            reply(dbus.Array(found, signature="o"), dbus.Array([], signature="o"))
            return False

        GLib.timeout_add(self.delay_ms, answer)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.locked or COLLECTION not in [str(o) for o in objects]:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        answer = self.unlock_answers.pop(0) if len(self.unlock_answers) > 1 else self.unlock_answers[0]
        self.prompts += 1
        path = BASE + "/prompt/p%d" % self.prompts
        UnlockPrompt(self.bus, path, self, answer)
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, _session):
        out = {}
        for path in items:
            account = self.paths.get(str(path))
            if account is not None:
                value = dbus.ByteArray(self.items[account].encode("utf-8"))
                out[path] = (dbus.ObjectPath(SESSION), dbus.ByteArray(b""), value, "text/plain")
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        if self.has_collection and name == "default":
            return dbus.ObjectPath(COLLECTION)
        return dbus.ObjectPath("/")  # nothing is stored here

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, _properties, _alias):
        # Reached when a store found no default collection (--refuse-stores):
        # the desktop asks whether to create one.
        self.prompts += 1
        path = BASE + "/prompt/p%d" % self.prompts
        DismissedPrompt(self.bus, path, self.log)
        return dbus.ObjectPath("/"), dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Collections": dbus.Array([], signature="o")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", required=True)
    parser.add_argument("--delay-ms", type=int, default=3000)
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse-stores", action="store_true")
    parser.add_argument("--locked", action="store_true")
    parser.add_argument("--unlock-answers", default="accept")
    args = parser.parse_args()
    with open(args.items, encoding="utf-8") as f:
        items = json.load(f)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    log = Log(args.log)
    service = Service(bus, items, args.delay_ms, log, args.locked, args.unlock_answers.split(","))
    collection = Collection(bus, service) if args.locked else None
    missing_default = MissingDefault(bus, DEFAULT_ALIAS) if args.refuse_stores else None
    def command(channel, _condition):
        line = channel.readline()
        if not line:
            return False
        if line.strip() == "open" and service.locked:
            service.locked = False
            log.line("opened -")
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del service, collection, missing_default, name


if __name__ == "__main__":
    sys.exit(main())
