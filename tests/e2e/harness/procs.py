"""Processes the harness starts: each in its own process group, always reaped."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from typing import Callable, TypeVar

T = TypeVar("T")


def wait_until(check: Callable[[], T], timeout: float = 20.0, interval: float = 0.05, what: str = "a condition") -> T:
    """Polls check() until it returns something truthy; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def holds_for(check: Callable[[], bool], duration: float, interval: float = 0.05) -> bool:
    """True when check() stays true for the whole duration (a negative check
    has no event to wait for, so it watches for a while)."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not check():
            return False
        time.sleep(interval)
    return check()


def spawn(argv, env: dict[str, str], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs) -> subprocess.Popen:
    """Starts a process as the leader of a new process group (and session), so
    that it and everything it starts can be ended together."""
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True, **kwargs)


def kill_group(process: subprocess.Popen, grace: float = 3.0) -> int | None:
    """Ends the process group of a spawned process: SIGTERM, then SIGKILL.
    Answers the leader's exit status."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    # Children (web processes, a stuck xdg-open) may outlive the leader.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        return process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        return None


def group_alive(group: int) -> bool:
    """Whether a process of the process group is still running (zombies,
    which nobody may reap here, do not count)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the command name: state, parent, process group.
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def children(pid: int) -> list[int]:
    """The direct children of a process."""
    found = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            found = [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def process_tree(pid: int) -> list[int]:
    """The process and all its descendants."""
    tree, queue = [], [pid]
    while queue:
        current = queue.pop()
        tree.append(current)
        queue.extend(children(current))
    return tree


def command_name(pid: int) -> str:
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""
