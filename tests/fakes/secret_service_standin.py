#!/usr/bin/env python3
"""A Secret Service for tests, on the session bus named by DBUS_SESSION_BUS_ADDRESS.

It speaks enough of org.freedesktop.Secret.Service for libsecret (plain sessions, one collection
with the alias "default", items with attributes, unlock and create-collection prompts) and lets a
test steer it through org.kestrel9.SecretServiceStandIn at /org/kestrel9/SecretServiceStandIn:
hold the answers of a method until released, lock the collection, remove it (no keyring yet), and
answer prompts at once, dismiss them, or keep them open until told.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
DEFAULT_ALIAS = BASE + "/aliases/default"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"
CONTROL_PATH = "/org/kestrel9/SecretServiceStandIn"
CONTROL_IFACE = "org.kestrel9.SecretServiceStandIn"
NO_PROMPT = dbus.ObjectPath("/")


class SecretError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message)
        self._dbus_error_name = name


def is_locked():
    return SecretError("org.freedesktop.Secret.Error.IsLocked", "The collection is locked")


def no_such_object():
    return SecretError("org.freedesktop.Secret.Error.NoSuchObject", "No such collection")


class State:
    def __init__(self):
        self.collection_exists = True
        self.locked = False
        self.items = {}  # path -> Item
        self.next_item = 1
        self.next_prompt = 1
        self.held_methods = set()
        self.held_calls = []  # (method, answer, ok, err)
        self.prompt_answer = "complete"  # or "dismiss", "hold"
        self.open_prompts = []
        self.prompts_shown = 0


state = State()
bus = None


def reply(method, answer, ok, err):
    """Answers a call now, or later when the test holds the method's answers."""
    if method in state.held_methods:
        state.held_calls.append((method, answer, ok, err))
        return
    deliver(answer, ok, err)


def deliver(answer, ok, err):
    """Calls `answer` for the reply's values (a tuple of out-arguments, or one value) or its error."""
    try:
        result = answer()
    except dbus.DBusException as error:
        err(error)
        return
    if isinstance(result, tuple):
        ok(*result)
    elif result is None:
        ok()
    else:
        ok(result)


class Properties(dbus.service.Object):
    """An object whose properties libsecret's proxies read with GetAll."""

    interface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface and interface != self.interface:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.properties(), signature="sv")

    @dbus.service.method(PROPERTIES_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        pass


class Prompt(dbus.service.Object):
    def __init__(self, on_completed):
        self.path = dbus.ObjectPath("%s/prompt/p%d" % (BASE, state.next_prompt))
        state.next_prompt += 1
        super().__init__(bus, self.path)
        self.on_completed = on_completed
        self.finished = False

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        state.prompts_shown += 1
        if state.prompt_answer == "complete":
            GLib.idle_add(self.finish, False)
        elif state.prompt_answer == "dismiss":
            GLib.idle_add(self.finish, True)
        else:
            state.open_prompts.append(self)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        GLib.idle_add(self.finish, True)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass

    def finish(self, dismissed):
        if self.finished:
            return False
        self.finished = True
        if self in state.open_prompts:
            state.open_prompts.remove(self)
        result = dbus.String("", variant_level=1) if dismissed else self.on_completed()
        self.Completed(dismissed, result)
        self.remove_from_connection()
        return False


class Item(Properties):
    interface = ITEM_IFACE

    def __init__(self, attributes, secret, content_type, label):
        self.path = dbus.ObjectPath("%s/i%d" % (COLLECTION, state.next_item))
        state.next_item += 1
        super().__init__(bus, self.path)
        self.attributes = dict(attributes)
        self.secret = bytes(secret)
        self.content_type = str(content_type)
        self.label = str(label)

    def properties(self):
        return {
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Locked": dbus.Boolean(state.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    def encoded_secret(self, session):
        return (dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret),
                dbus.String(self.content_type))

    @dbus.service.method(ITEM_IFACE, out_signature="o", async_callbacks=("ok", "err"))
    def Delete(self, ok, err):
        def answer():
            if state.locked:
                raise is_locked()
            state.items.pop(self.path, None)
            self.remove_from_connection()
            return NO_PROMPT
        reply("Delete", answer, ok, err)

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)", async_callbacks=("ok", "err"))
    def GetSecret(self, session, ok, err):
        def answer():
            if state.locked:
                raise is_locked()
            return (self.encoded_secret(session),)
        reply("GetSecret", answer, ok, err)


class Collection(Properties):
    interface = COLLECTION_IFACE

    def __init__(self, path):
        super().__init__(bus, path)

    def properties(self):
        return {
            "Items": dbus.Array(list(state.items.keys()), signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(state.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("ok", "err"))
    def CreateItem(self, properties, secret, replace, ok, err):
        def answer():
            if not state.collection_exists:
                raise no_such_object()
            if state.locked:
                raise is_locked()
            attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))
            label = properties.get(ITEM_IFACE + ".Label", "")
            for item in state.items.values():
                if item.attributes == attributes and replace:
                    item.secret = bytes(secret[2])
                    item.content_type = str(secret[3])
                    return (item.path, NO_PROMPT)
            item = Item(attributes, secret[2], secret[3], label)
            state.items[item.path] = item
            return (item.path, NO_PROMPT)
        reply("CreateItem", answer, ok, err)


class Service(Properties):
    interface = SERVICE_IFACE

    def __init__(self):
        super().__init__(bus, BASE)

    def properties(self):
        collections = [dbus.ObjectPath(COLLECTION)] if state.collection_exists else []
        return {"Collections": dbus.Array(collections, signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo", async_callbacks=("ok", "err"))
    def OpenSession(self, algorithm, argument, ok, err):
        def answer():
            if algorithm != "plain":
                raise SecretError("org.freedesktop.DBus.Error.NotSupported", "Only plain sessions")
            return (dbus.String("", variant_level=1), dbus.ObjectPath(BASE + "/session/s1"))
        reply("OpenSession", answer, ok, err)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("ok", "err"))
    def SearchItems(self, attributes, ok, err):
        def answer():
            wanted = dict(attributes)
            found = [item.path for item in state.items.values()
                     if all(item.attributes.get(k) == v for k, v in wanted.items())]
            # As GNOME Keyring does: a locked item keeps its schema's name only in a generic form,
            # so a search that names "xdg:schema" finds none of them.
            if state.locked and "xdg:schema" in wanted:
                found = []
            unlocked = [] if state.locked else found
            locked = found if state.locked else []
            return (dbus.Array(unlocked, signature="o"), dbus.Array(locked, signature="o"))
        reply("SearchItems", answer, ok, err)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo", async_callbacks=("ok", "err"))
    def Unlock(self, objects, ok, err):
        def answer():
            if not state.locked:
                return (dbus.Array(objects, signature="o"), NO_PROMPT)

            def unlocked():
                state.locked = False
                return dbus.Array(objects, signature="o", variant_level=1)
            return (dbus.Array([], signature="o"), Prompt(unlocked).path)
        reply("Unlock", answer, ok, err)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        state.locked = True
        return (dbus.Array(objects, signature="o"), NO_PROMPT)

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}",
                         async_callbacks=("ok", "err"))
    def GetSecrets(self, items, session, ok, err):
        def answer():
            secrets = {}
            if not state.locked:
                for path in items:
                    if path in state.items:
                        secrets[path] = state.items[path].encoded_secret(session)
            return dbus.Dictionary(secrets, signature="o(oayays)")
        reply("GetSecrets", answer, ok, err)

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name == "default" and state.collection_exists else "/")

    @dbus.service.method(SERVICE_IFACE, in_signature="a{sv}s", out_signature="oo", async_callbacks=("ok", "err"))
    def CreateCollection(self, properties, alias, ok, err):
        def answer():
            if state.collection_exists:
                return (dbus.ObjectPath(COLLECTION), NO_PROMPT)

            def created():
                state.collection_exists = True
                state.locked = False
                return dbus.ObjectPath(COLLECTION, variant_level=1)
            return (NO_PROMPT, Prompt(created).path)
        reply("CreateCollection", answer, ok, err)


class Control(dbus.service.Object):
    def __init__(self, loop):
        super().__init__(bus, CONTROL_PATH)
        self.loop = loop

    @dbus.service.method(CONTROL_IFACE, in_signature="s")
    def Hold(self, method):
        state.held_methods.add(str(method))

    @dbus.service.method(CONTROL_IFACE, in_signature="s")
    def Release(self, method):
        state.held_methods.discard(str(method))
        held = [call for call in state.held_calls if call[0] == method]
        state.held_calls = [call for call in state.held_calls if call[0] != method]
        for _, answer, ok, err in held:
            deliver(answer, ok, err)

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="i")
    def HeldCalls(self, method):
        return sum(1 for call in state.held_calls if call[0] == method)

    @dbus.service.method(CONTROL_IFACE, in_signature="s")
    def SetPromptAnswer(self, answer):
        state.prompt_answer = str(answer)

    @dbus.service.method(CONTROL_IFACE, out_signature="i")
    def OpenPrompts(self):
        return len(state.open_prompts)

    @dbus.service.method(CONTROL_IFACE, out_signature="i")
    def PromptsShown(self):
        return state.prompts_shown

    @dbus.service.method(CONTROL_IFACE, in_signature="b")
    def FinishPrompts(self, dismissed):
        for prompt in list(state.open_prompts):
            prompt.finish(bool(dismissed))

    @dbus.service.method(CONTROL_IFACE, in_signature="b")
    def SetLocked(self, locked):
        state.locked = bool(locked)

    @dbus.service.method(CONTROL_IFACE)
    def RemoveCollection(self):
        for item in list(state.items.values()):
            item.remove_from_connection()
        state.items.clear()
        state.collection_exists = False

    @dbus.service.method(CONTROL_IFACE, out_signature="i")
    def ItemCount(self):
        return len(state.items)

    @dbus.service.method(CONTROL_IFACE)
    def Quit(self):
        GLib.idle_add(self.loop.quit)


def main():
    global bus
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    Service()
    Collection(COLLECTION)
    Collection(DEFAULT_ALIAS)
    Control(loop)
    # Claimed last: a client that sees the name finds every object in place.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop.run()
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
