#!/usr/bin/env python3
"""Writes a tar archive for tests from a JSON list of entries.

    make_tar.py OUTPUT ENTRIES.json [--plain]

where ENTRIES.json holds [{"type": "file", "path": "App.app/x", "content": "hi", "mode": 493}, ...].

Types: file (content, mode; or size for that many zero bytes), dir (mode),
symlink (target), hardlink (target), fifo, chardev, blockdev. The archive is
gzip-compressed unless --plain is given. Entries keep the order given.
"""
import io
import json
import sys
import tarfile


class Zeros(io.RawIOBase):
    def __init__(self, size):
        self.left = size

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), self.left)
        buffer[:n] = b"\0" * n
        self.left -= n
        return n


def main():
    output = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as f:
        spec = json.load(f)
    mode = "w" if "--plain" in sys.argv[3:] else "w:gz"
    kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
             "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE,
             "blockdev": tarfile.BLKTYPE}
    with tarfile.open(output, mode, format=tarfile.PAX_FORMAT) as tar:
        for entry in spec:
            info = tarfile.TarInfo(entry["path"])
            info.type = kinds[entry["type"]]
            info.mode = entry.get("mode", 0o755 if entry["type"] == "dir" else 0o644)
            info.mtime = 1700000000
            if "target" in entry:
                info.linkname = entry["target"]
            if entry["type"] == "file":
                if "size" in entry:
                    info.size = entry["size"]
                    tar.addfile(info, io.BufferedReader(Zeros(info.size)))
                else:
                    data = entry.get("content", "").encode("utf-8")
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)


if __name__ == "__main__":
    main()
