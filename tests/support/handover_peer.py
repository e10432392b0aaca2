"""Peers of the restart tests on the test's private session bus.

  handover_peer.py instance FOLDER ID PROGRAM [ARG...]
      What a restart starts: it records how it was started, then behaves as
      the file FOLDER/mode says:
        instance  becomes the instance of ID at once, as the program does: it
                  takes the name over when the hand-over variable names ID;
        gated     the same, once the file FOLDER/gate exists;
        exit      ends at once with status 0;
        silent    never takes the name and never ends.
      As the instance it records the launches passed on to it in
      FOLDER/forwarded, one JSON line each.

  handover_peer.py launch FOLDER ID PROGRAM [ARG...]
      A second launch, as GApplication's launcher sends it: CommandLine with
      the arguments, the working directory "/launch/dir" and the program's
      own argument list in the platform data. Once whoever owns ID has the
      call (a round trip to the same name after it has come back), it writes
      FOLDER/launch-sent; the answer goes to FOLDER/launch-answer.

Files are written whole (a temporary name, then a rename), as JSON.
"""

import json
import os
import sys
import time

from gi.repository import Gio, GLib

HANDOVER_VARIABLE = "PLATFORM_APP_HANDOVER"


def write(folder, name, value):
    path = os.path.join(folder, name)
    with open(path + ".part", "w") as out:
        json.dump(value, out)
    os.rename(path + ".part", path)


def text(value):
    return value.decode() if isinstance(value, bytes) else value


def wait_for(path):
    while not os.path.exists(path):
        time.sleep(0.02)


def instance(folder, app_id, argv):
    with open(os.path.join(folder, "mode")) as mode_file:
        mode = mode_file.read().strip()
    record = {"pid": os.getpid(), "argv": argv, "marker": os.environ.get(HANDOVER_VARIABLE)}
    write(folder, "started", record)
    if mode == "exit":
        return 0
    if mode == "silent":
        while True:
            time.sleep(3600)
    if mode == "gated":
        write(folder, "waiting", record)
        wait_for(os.path.join(folder, "gate"))

    flags = Gio.ApplicationFlags.HANDLES_COMMAND_LINE
    if os.environ.get(HANDOVER_VARIABLE) == app_id:
        flags |= Gio.ApplicationFlags.REPLACE
    app = Gio.Application(application_id=app_id, flags=flags)

    def on_command_line(application, command_line):
        if not command_line.get_is_remote():
            application.hold()
            write(folder, "instance", record)
            return 0
        data = command_line.get_platform_data()
        own = data.lookup_value("platform-arguments", GLib.VariantType("aay"))
        cwd = data.lookup_value("cwd", GLib.VariantType("ay"))
        with open(os.path.join(folder, "forwarded"), "a") as out:
            out.write(json.dumps({
                "arguments": list(command_line.get_arguments()),
                "platform-arguments": [text(a) for a in own.get_bytestring_array()] if own else None,
                "cwd": text(cwd.get_bytestring()) if cwd else None,
            }) + "\n")
        return 0

    app.connect("command-line", on_command_line)
    return app.run(argv[:1])


def launch(folder, app_id, argv):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    path = "/" + app_id.replace(".", "/").replace("-", "_")
    arguments = list(argv)
    data = GLib.Variant("a{sv}", {
        "cwd": GLib.Variant.new_bytestring(b"/launch/dir"),
        "platform-arguments": GLib.Variant.new_bytestring_array(arguments),
    })
    parameters = GLib.Variant.new_tuple(GLib.Variant("o", "/org/gtk/Application/CommandLine"),
                                        GLib.Variant.new_bytestring_array(arguments), data)
    loop = GLib.MainLoop()
    answer = {}

    def answered(connection, result):
        try:
            answer["status"] = connection.call_finish(result).unpack()[0]
        except GLib.Error as error:
            answer["error"] = error.message
        loop.quit()

    bus.call(app_id, path, "org.gtk.Application", "CommandLine", parameters, GLib.VariantType("(i)"),
             Gio.DBusCallFlags.NONE, GLib.MAXINT, None, answered)
    # The bus hands one sender's messages on in order, so once the same
    # owner has answered this, it has the call above.
    bus.call_sync(app_id, path, "org.freedesktop.DBus.Peer", "Ping", None, None, Gio.DBusCallFlags.NONE, -1, None)
    write(folder, "launch-sent", {"pid": os.getpid()})
    loop.run()
    write(folder, "launch-answer", answer)
    return 0 if answer.get("status") == 0 else 1


if __name__ == "__main__":
    role, folder, app_id, *argv = sys.argv[1:]
    sys.exit({"instance": instance, "launch": launch}[role](folder, app_id, argv))
