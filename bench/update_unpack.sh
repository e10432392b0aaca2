#!/usr/bin/env bash
# Verify-and-unpack of a 100 MiB update archive by the updater, against
# `minisign -V` plus `tar -xzf` on the same file, in one farm-bench run.
#   bench/update_unpack.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
bench="$(cd "$build" && pwd)/bench/update_unpack"
work=$(mktemp -d /var/tmp/update-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A bundle of 100 MiB that barely compresses (as machine code and images
# mostly do not), plus a few hundred small text files.
/usr/bin/python3 - "$work/src" <<'PY'
import os, sys
root = os.path.join(sys.argv[1], "Bench.app", "Contents")
for sub in ("MacOS", "Resources", "Frameworks"):
    os.makedirs(os.path.join(root, sub))
for i in range(96):
    with open(os.path.join(root, "Resources", f"blob{i:03}.bin"), "wb") as f:
        f.write(os.urandom(1024 * 1024))
for i in range(400):
    with open(os.path.join(root, "Frameworks", f"note{i:03}.txt"), "w") as f:
        f.write(("line %d of a small text file\n" % i) * 200)
with open(os.path.join(root, "MacOS", "bench"), "wb") as f:
    f.write(os.urandom(4 * 1024 * 1024))
os.chmod(os.path.join(root, "MacOS", "bench"), 0o755)
with open(os.path.join(root, "Info.plist"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
            '  <key>CFBundleIdentifier</key>\n  <string>com.example.bench</string>\n</dict>\n</plist>\n')
PY
tar -czf "$work/app.tar.gz" -C "$work/src" Bench.app
rm -rf "$work/src"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/app.tar.gz" -x "$work/app.tar.gz.minisig" -t "version:1.0.0" >/dev/null
base64 -w0 "$work/app.tar.gz.minisig" >"$work/sig.b64"
base64 -w0 "$work/key.pub" >"$work/pub.b64"
mkdir -p "$work/apps/Bench.app" "$work/tar"
echo "archive: $(stat -c %s "$work/app.tar.gz") bytes"

# The updater writes the new tree to disk before it takes the bundle's place;
# so does the pair of tools, with `sync -f` on the unpacked tree's file system.
tools="sh -c 'rm -rf $work/tar/Bench.app && minisign -V -q -p $work/key.pub -m $work/app.tar.gz -x $work/app.tar.gz.minisig && tar -xzf $work/app.tar.gz -C $work/tar && sync -f $work/tar'"

echo "== the archive's bytes as they lie in the page cache"
farm-bench -n "$runs" --timeout 900 --vs "$tools" \
  -- "$bench" "$work/app.tar.gz" "$work/sig.b64" "$work/pub.b64" "$work/apps/Bench.app"
echo "== the archive copied into a buffer of its own first, as a download leaves it"
farm-bench -n "$runs" --timeout 900 --vs "$tools" \
  -- "$bench" "$work/app.tar.gz" "$work/sig.b64" "$work/pub.b64" "$work/apps/Bench.app" --copy
