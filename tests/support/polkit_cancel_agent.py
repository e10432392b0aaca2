#!/usr/bin/env python3
"""A desktop authentication agent on the system bus that answers Cancel.

    polkit_cancel_agent.py PID

Registers with polkit as the authentication agent of process PID, prints
"ready" once registered, then, for the first request, prints the line
"shown: MESSAGE" (the message polkit asked it to show), answers as a
dialog's Cancel button does and exits. Exits 1 after 60 s without a request.
"""
import sys

from gi.repository import Gio, GLib

AGENT_XML = """<node>
  <interface name='org.freedesktop.PolicyKit1.AuthenticationAgent'>
    <method name='BeginAuthentication'>
      <arg type='s' name='action_id' direction='in'/>
      <arg type='s' name='message' direction='in'/>
      <arg type='s' name='icon_name' direction='in'/>
      <arg type='a{ss}' name='details' direction='in'/>
      <arg type='s' name='cookie' direction='in'/>
      <arg type='a(sa{sv})' name='identities' direction='in'/>
    </method>
    <method name='CancelAuthentication'>
      <arg type='s' name='cookie' direction='in'/>
    </method>
  </interface>
</node>"""
AGENT_PATH = "/org/quillaberg/test/CancelAgent"


def start_time(pid):
    # polkit names a process by its id and its start time since boot.
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19])


def main():
    pid = int(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM)
    loop = GLib.MainLoop()
    outcome = {"status": 1}

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method != "BeginAuthentication":
            invocation.return_value(None)
            return
        message = parameters.unpack()[1]
        print("shown: " + message.replace("\n", " "), flush=True)
        invocation.return_dbus_error("org.freedesktop.PolicyKit1.Error.Cancelled", "Cancelled by the user")
        outcome["status"] = 0
        # polkitd reads the answer before the agent goes.
        bus.flush_sync(None)
        loop.quit()

    node = Gio.DBusNodeInfo.new_for_xml(AGENT_XML)
    bus.register_object(AGENT_PATH, node.interfaces[0], on_call, None, None)
    subject = ("unix-process", {"pid": GLib.Variant("u", pid), "start-time": GLib.Variant("t", start_time(pid))})
    bus.call_sync("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                  "org.freedesktop.PolicyKit1.Authority", "RegisterAuthenticationAgent",
                  GLib.Variant("((sa{sv})ss)", (subject, "en_US.UTF-8", AGENT_PATH)),
                  None, Gio.DBusCallFlags.NONE, -1, None)
    print("ready", flush=True)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    sys.exit(outcome["status"])


if __name__ == "__main__":
    main()
