"""What the update tests need: a test certificate authority, the release
bundles that trust the local servers, signed archives and channel answers.

The release bundles (versions 0.1.4 and 0.1.5) and their minisign key are made
by scripts/build-release-bundles; the key pair is made at build time with
`minisign -G -W` and its public half is compiled into both bundles.

A bundle runs under `unshare --mount` with the test CA bind-mounted over the
system CA bundle, so only that process (and the process it restarts into)
trusts the local HTTPS servers.
"""

from __future__ import annotations

import io
import json
import os
import shutil
import subprocess
import tarfile
from pathlib import Path

from .app import BUILD

BUNDLES = Path(os.environ.get("QUILLABERG_RELEASE_BUNDLES", BUILD / "release-bundles"))
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SERVICE_PORT = 8443
CHANNEL_PORT = 8444
SERVICE_HOME = f"https://localhost:{SERVICE_PORT}/"
CHANNEL_PATH = "/channels/stable.json"
PLATFORM_KEY = "linux-x86_64-app"


def bundle(version: str) -> Path:
    return BUNDLES / version / "Quillaberg.app"


def bundles_built() -> bool:
    return all((bundle(v) / "Contents" / "MacOS" / "quillaberg").exists() for v in ("0.1.4", "0.1.5")) \
        and (BUNDLES / "key.sec").exists()


def run(*argv: str, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(list(argv), check=True, capture_output=True, **kwargs)


class TestCA:
    """A certificate authority of its own and a server certificate for
    localhost, 127.0.0.1 and ::1, made with openssl in `folder`."""

    def __init__(self, folder: Path, name: str = "Quillaberg Test CA") -> None:
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.ca_key = folder / "ca.key"
        self.ca_cert = folder / "ca.pem"
        self.key = folder / "server.key"
        self.cert = folder / "server.pem"
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(self.ca_key), "-out", str(self.ca_cert), "-days", "2", "-subj", f"/CN={name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = folder / "server.csr"
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", str(self.key), "-out", str(csr), "-subj", "/CN=localhost")
        ext = folder / "server.ext"
        ext.write_text("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
        run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(self.ca_cert), "-CAkey", str(self.ca_key),
            "-CAcreateserial", "-out", str(self.cert), "-days", "2", "-extfile", str(ext))

    def server_context(self, cert: Path | None = None, key: Path | None = None):
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert or self.cert), str(key or self.key))
        return context


def self_signed(folder: Path) -> tuple[Path, Path]:
    """A certificate for localhost that no authority vouches for."""
    folder.mkdir(parents=True, exist_ok=True)
    key, cert = folder / "self.key", folder / "self.pem"
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=localhost",
        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")
    return cert, key


def trusting(ca_bundle: Path, argv: list[str]) -> list[str]:
    """`argv` run in a mount namespace of its own where the system CA bundle
    is `ca_bundle`. The shell execs, so the program keeps the process id."""
    prefix = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.insert(1, "--map-root-user")
    script = f'mount --bind "$0" {SYSTEM_CA_BUNDLE} && exec "$@"'
    return prefix + ["--", "/bin/sh", "-c", script, str(ca_bundle), *argv]


# ----------------------------------------------------------------- archives

def tar_gz(members: list[tuple[tarfile.TarInfo, bytes | None]]) -> bytes:
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def bundle_archive(folder: Path, top: str = "Quillaberg.app", extra: list[tuple[tarfile.TarInfo, bytes | None]] = ()) \
        -> bytes:
    """A gzip-compressed tar of the bundle at `folder` under one top folder,
    with `extra` entries appended."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        tar.add(str(folder), arcname=top)
        for info, data in extra:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def entry(name: str, data: bytes = b"x", kind: bytes = tarfile.REGTYPE, target: str = "") \
        -> tuple[tarfile.TarInfo, bytes | None]:
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = 0o644
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        return info, data
    info.linkname = target
    return info, None


def sign(archive: bytes, folder: Path, trusted_comment: str, key: Path | None = None) -> str:
    """The base64 text of a minisign signature file for `archive`."""
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "archive.tar.gz"
    path.write_bytes(archive)
    signature = folder / "archive.tar.gz.minisig"
    signature.unlink(missing_ok=True)
    run("minisign", "-S", "-s", str(key or BUNDLES / "key.sec"), "-m", str(path), "-x", str(signature),
        "-t", trusted_comment, input=b"")
    import base64
    return base64.b64encode(signature.read_bytes()).decode()


def new_key(folder: Path) -> Path:
    """Another minisign key pair; answers its secret key."""
    folder.mkdir(parents=True, exist_ok=True)
    secret = folder / "other.sec"
    run("minisign", "-G", "-W", "-f", "-p", str(folder / "other.pub"), "-s", str(secret))
    return secret


def manifest(version: str, url: str, signature: str, key: str = PLATFORM_KEY) -> bytes:
    return json.dumps({"version": version, "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {key: {"url": url, "signature": signature}}}).encode()


def tree(folder: Path) -> dict[str, bytes | str]:
    """Every entry under `folder`: file contents, or "dir" or "link:<target>"."""
    found: dict[str, bytes | str] = {}
    for path in sorted(folder.rglob("*")):
        relative = str(path.relative_to(folder))
        if path.is_symlink():
            found[relative] = "link:" + os.readlink(path)
        elif path.is_dir():
            found[relative] = "dir"
        else:
            found[relative] = path.read_bytes()
    return found


def copy_bundle(version: str, into: Path) -> Path:
    into.mkdir(parents=True, exist_ok=True)
    target = into / "Quillaberg.app"
    shutil.copytree(bundle(version), target, symlinks=True)
    return target
