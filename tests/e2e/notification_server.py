"""A freedesktop notification service of our own on the session bus, for the end-to-end tests.

It owns org.freedesktop.Notifications and writes one JSON line on standard output per event:
  {"ready": name}                              once the name is owned
  {"notify": {"id", "app", "replaces", "summary", "body", "actions", "hints"}}
  {"close": id}                                 CloseNotification was called
A line "click <id>" on standard input clicks that notification, as a user would: the service sends
ActionInvoked with the default action.
Needs Debian's python3-gi (run it with /usr/bin/python3)."""

import json
import sys
import threading

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


def say(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    last = [0]

    def on_call(bus, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
            number = replaces or last[0] + 1
            last[0] = max(last[0], number)
            say({"notify": {"id": number, "app": app, "replaces": replaces, "summary": summary, "body": body,
                            "actions": list(actions), "hints": {k: str(v) for k, v in hints.items()}}})
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "CloseNotification":
            number = params.unpack()[0]
            say({"close": number})
            invocation.return_value(None)
            bus.emit_signal(None, path, interface, "NotificationClosed", GLib.Variant("(uu)", (number, 3)))
        elif method == "GetCapabilities":
            # As the common desktops' services do: bodies are read as markup.
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "actions"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("tests", "corlith", "1", "1.2")))

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: say({"ready": "org.freedesktop.Notifications"}), None)
    def click(number):
        bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                        GLib.Variant("(us)", (number, "default")))
        bus.flush_sync(None)
        say({"clicked": number})

    def read():
        for line in sys.stdin:
            words = line.split()
            if len(words) == 2 and words[0] == "click" and words[1].isdigit():
                GLib.idle_add(click, int(words[1]))

    threading.Thread(target=read, daemon=True).start()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
