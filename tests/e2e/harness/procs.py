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
