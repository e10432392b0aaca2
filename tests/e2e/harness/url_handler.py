#!/usr/bin/python3
"""The test session's default application for web, mail and telephone
addresses (and, to catch mistakes, for every other scheme and file type).

xdg-open runs it through the .desktop entry that the harness registers; it
appends the arguments it was given, as one JSON line, to the log named by its
first argument, so a test sees exactly what reached the system's handler.
It fails (exit status 1) for an address containing "__handler_fails__".
"""

import json
import os
import sys

log, arguments = sys.argv[1], sys.argv[2:]
line = json.dumps({"argv": arguments, "pid": os.getpid(), "ppid": os.getppid()}) + "\n"
# One write of a short line in append mode: lines of concurrent runs never mix.
with open(log, "a", encoding="utf-8") as f:
    f.write(line)
# An address asking for it makes the application fail, as a real one can.
sys.exit(1 if any("__handler_fails__" in a for a in arguments) else 0)
