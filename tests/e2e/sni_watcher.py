"""A StatusNotifierWatcher and host of our own on the session bus, driven by the end-to-end tests.

It owns org.kde.StatusNotifierWatcher, records the items that register, and acts on them as a panel
would. Commands come one per line on standard input as JSON; every answer and every event is one JSON
line on standard output:
  {"cmd": "properties"}                     -> {"properties": {...}} of the last registered item
                                               (IconPixmap as [width, height, length, sha256 of the data])
  {"cmd": "menu"}                           -> {"menu": [{"id": n, "label": ..., "enabled": ...}, ...]}
  {"cmd": "click", "id": n}                 -> {"ok": true}: the menu item n chosen
  {"cmd": "call", "method": m, "args": [x, y]} -> {"ok": true}: Activate, SecondaryActivate, ContextMenu
Events: {"ready": name} once the name is owned, {"registered": service, "sender": unique name},
{"signal": name, "args": [...]} for each signal a registered item emits.
Needs Debian's python3-gi (run it with /usr/bin/python3)."""

import hashlib
import json
import sys
import threading

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Watcher:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.items = []  # (bus name, object path)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call, self.on_property)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: say({"ready": "org.kde.StatusNotifierWatcher"}), None)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            path = service if service.startswith("/") else "/StatusNotifierItem"
            name = sender if service.startswith("/") else service
            self.items.append((name, path))
            self.bus.signal_subscribe(sender, ITEM, None, path, None, Gio.DBusSignalFlags.NONE,
                                      lambda *a: say({"signal": a[4], "args": a[5].unpack()}))
            invocation.return_value(None)
            say({"registered": service, "sender": sender})
        else:
            invocation.return_value(None)

    def on_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [n for n, _ in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def call(self, name, path, interface, method, args, signature=None):
        params = GLib.Variant(signature, tuple(args)) if signature else None
        reply = self.bus.call_sync(name, path, interface, method, params, None, Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply else None

    def handle(self, command):
        name, path = self.items[-1]
        cmd = command["cmd"]
        if cmd == "properties":
            props = self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll", [ITEM], "(s)")[0]
            pixmaps = props.get("IconPixmap", [])
            props["IconPixmap"] = [[w, h, len(data), hashlib.sha256(bytes(data)).hexdigest()] for w, h, data in pixmaps]
            tooltip = props.get("ToolTip")
            if tooltip:
                props["ToolTip"] = [tooltip[0], len(tooltip[1]), tooltip[2], tooltip[3]]
            return {"properties": props}
        menu_path = self.call(name, path, "org.freedesktop.DBus.Properties", "Get", [ITEM, "Menu"], "(ss)")[0]
        if cmd == "menu":
            _, layout = self.call(name, menu_path, MENU, "GetLayout", [0, -1, []], "(iias)")
            entries = [{"id": child[0], "label": child[1].get("label"), "enabled": child[1].get("enabled", True),
                        "visible": child[1].get("visible", True), "type": child[1].get("type", "standard")}
                       for child in layout[2]]
            return {"menu": entries}
        if cmd == "click":
            self.call(name, menu_path, MENU, "Event", [command["id"], "clicked", GLib.Variant("s", ""), 0],
                      "(isvu)")
            return {"ok": True}
        if cmd == "call":
            self.call(name, path, ITEM, command["method"], command.get("args", [0, 0]), "(ii)")
            return {"ok": True}
        return {"error": "unknown command " + cmd}


def main():
    loop = GLib.MainLoop()
    watcher = Watcher()

    def on_line(line):
        try:
            say(watcher.handle(json.loads(line)))
        except Exception as error:  # noqa: BLE001 - every failure is an answer for the test to read
            say({"error": str(error)})
        return False

    def read():
        for line in sys.stdin:
            GLib.idle_add(on_line, line)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
