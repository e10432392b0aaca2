"""A notification server on the test desktop's bus: python3-dbusmock's
notification_daemon template, a real D-Bus peer that records every call.

Tests read what was posted (`notify_calls`), answer like the server would
(`click`, `close`) and can replace Notify to make the server fail or hang.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import time

from . import procs

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
MOCK = "org.freedesktop.DBus.Mock"


class NotifyCall:
    """One Notify call as the server received it."""

    def __init__(self, timestamp: int, args: list) -> None:
        self.timestamp = timestamp
        (self.app_name, self.replaces_id, self.app_icon, self.summary, self.body, self.actions, self.hints,
         self.expire_timeout) = args

    def __repr__(self) -> str:
        return (f"NotifyCall(replaces_id={self.replaces_id}, summary={self.summary!r}, body={self.body!r}, "
                f"actions={self.actions!r}, hints={self.hints!r}, expire_timeout={self.expire_timeout})")


class NotificationDaemon:
    def __init__(self, desktop, log_path, capabilities: str | None = None) -> None:
        """`capabilities`: what GetCapabilities lists, blank-separated; None
        keeps the template's own list (which has body-markup)."""
        self.desktop = desktop
        self.log_path = log_path
        self.capabilities = capabilities
        self.process: subprocess.Popen | None = None

    def start(self) -> "NotificationDaemon":
        parameters = [] if self.capabilities is None else [
            "--parameters", json.dumps({"capabilities": self.capabilities})]
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", *parameters],
            env=self.desktop.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.log_path, "ab"), start_new_session=True)
        procs.wait_until(lambda: self.desktop.name_owner(NAME), timeout=20, what="the notification server on the bus")
        return self

    def stop(self) -> None:
        if self.process is not None:
            procs.kill_group(self.process)
            self.process = None
            procs.wait_until(lambda: self.desktop.name_owner(NAME) is None, timeout=10,
                             what="the notification server to leave the bus")

    def pause(self) -> None:
        """Stops the server's process: it keeps the name and answers nothing."""
        os.kill(self.process.pid, signal.SIGSTOP)

    def resume(self) -> None:
        os.kill(self.process.pid, signal.SIGCONT)

    @property
    def owner(self) -> str | None:
        return self.desktop.name_owner(NAME)

    def _mock(self, method: str, signature: str | None = None, args: tuple = ()):
        return self.desktop.call(NAME, PATH, MOCK, method, signature, args)

    def notify_calls(self) -> list[NotifyCall]:
        calls = self._mock("GetMethodCalls", "(s)", ("Notify",))[0]
        return [NotifyCall(timestamp, list(args)) for timestamp, args in calls]

    def wait_notify(self, count: int = 1, timeout: float = 20.0) -> list[NotifyCall]:
        return procs.wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.notify_calls()),
                                timeout=timeout, what=f"{count} Notify call(s) at the server")

    def clear(self) -> None:
        self._mock("ClearCalls")

    def set_notify(self, code: str) -> None:
        """Replaces Notify's Python body (`args` are its arguments, `ret` its answer)."""
        self._mock("AddMethod", "(sssss)", (INTERFACE, "Notify", "susssasa{sv}i", "u", code))

    def emit(self, member: str, signature: str, args: list) -> None:
        from gi.repository import GLib
        variants = [GLib.Variant(sig, value) for sig, value in zip(_split(signature), args)]
        self._mock("EmitSignal", "(sssav)", (INTERFACE, member, signature, variants))

    def click(self, notification_id: int, action: str = "default") -> float:
        """The user activates a notification; answers the wall-clock time
        (seconds) just before the signal went out."""
        at = time.time()
        self.emit("ActionInvoked", "us", [notification_id, action])
        return at

    def close(self, notification_id: int, reason: int = 2) -> None:
        self.emit("NotificationClosed", "uu", [notification_id, reason])


def _split(signature: str) -> list[str]:
    """The complete types of a signature made of basic types."""
    return list(signature)
