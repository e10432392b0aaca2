"""Calling the program's page commands from a test page."""

from __future__ import annotations

import json

CALL = """
  try {
    return { ok: true, value: await window.__QUILLABERG_IPC__.invoke(%s, %s) };
  } catch (error) {
    return { ok: false, error: error };
  }
"""


def call(page, command, args="{}", **eval_options):
    """Invokes `command` with `args` (JavaScript source) and answers
    {"ok": True, "value": …} or {"ok": False, "error": …}."""
    return page.eval(CALL % (json.dumps(command), args), **eval_options)
