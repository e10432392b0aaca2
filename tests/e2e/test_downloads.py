"""Downloads: saved where the web view proposes (the XDG download folder with
the name the server suggests) and, once finished, revealed through the file
manager's ShowItems on the session bus."""

from __future__ import annotations

import threading
from http import HTTPStatus
from urllib.parse import quote

import pytest

from harness.procs import holds_for, wait_until
from harness.server import Response

HOME = "http://localhost:3000"
# The test desktop runs no tray host, so every start writes this one line.
NO_TRAY_LINE = "트레이 아이콘을 올리지 못했다: "
SITE = __import__("pathlib").Path(__file__).resolve().parents[2] / "dev" / "site"


def saved(desktop, name: str, content: bytes) -> None:
    path = desktop.downloads / name
    wait_until(lambda: path.is_file() and path.read_bytes() == content, timeout=20,
               what=f"{path} with its {len(content)} bytes; folder holds {sorted(p.name for p in desktop.downloads.iterdir())}")


def revealed(desktop, count: int = 1) -> list[list[str]]:
    return wait_until(lambda: (lambda r: r if len(r) >= count else None)(desktop.revealed_paths()), timeout=20,
                      what=f"{count} ShowItems call(s)")


def attachment(name_header: str, body: bytes):
    return lambda _: Response(HTTPStatus.OK, "application/octet-stream", body,
                              {"Content-Disposition": f"attachment; {name_header}"})


def test_download_attribute_link_is_saved_and_revealed(qb, desktop):
    app = qb.launch()
    app.click("#link-download")
    content = (SITE / "welcome.txt").read_bytes()
    assert revealed(desktop) == [[str(desktop.downloads / "welcome.txt")]]
    saved(desktop, "welcome.txt", content)
    assert app.page.eval("return location.href") == HOME + "/"


def test_response_that_cannot_be_shown_is_saved_and_revealed(qb, desktop):
    app = qb.launch()
    app.click("#link-octet-stream")
    content = (SITE / "files" / "chat-export.txt").read_bytes()
    assert revealed(desktop) == [[str(desktop.downloads / "chat-export.txt")]]
    saved(desktop, "chat-export.txt", content)
    assert app.page.eval("return location.href") == HOME + "/"


def test_suggested_name_outside_ascii(qb, desktop):
    qb.server.route("/__dl/korean", attachment("filename*=UTF-8''%EB%8C%80%ED%99%94%20%EA%B8%B0%EB%A1%9D.txt",
                                               "대화 기록\n".encode()))
    app = qb.launch()
    app.page.do("location.href = '/__dl/korean'")
    assert revealed(desktop) == [[str(desktop.downloads / "대화 기록.txt")]]
    saved(desktop, "대화 기록.txt", "대화 기록\n".encode())


def test_download_made_by_the_page(qb, desktop):
    app = qb.launch()
    app.page.eval("""
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['made in the page'], {type: 'text/plain'}));
        a.download = 'made.txt';
        document.body.append(a);
        a.click();
        return null;""")
    assert revealed(desktop) == [[str(desktop.downloads / "made.txt")]]
    saved(desktop, "made.txt", b"made in the page")


def test_failed_download_is_not_revealed(qb, desktop):
    hang_up = threading.Event()

    def broken(handler):
        # Promises a megabyte, sends a little, and hangs up when told.
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
        handler.send_header("Content-Length", str(1 << 20))
        handler.end_headers()
        handler.wfile.write(b"x" * 1000)
        handler.wfile.flush()
        hang_up.wait(30)
        return None

    def partial():
        return [p.name for p in desktop.downloads.iterdir() if p.name.startswith("broken")]

    qb.server.route("/__dl/broken", broken)
    qb.server.route("/__dl/after", attachment('filename="after.txt"', b"after"))
    app = qb.launch()
    app.page.do("location.href = '/__dl/broken'")
    # The engine writes what arrived beside its destination; once the server
    # hangs up, the download fails and the engine removes it.
    wait_until(partial, timeout=20, what="the broken download's partial file")
    hang_up.set()
    wait_until(lambda: not partial(), timeout=20, what=f"the partial file to go; folder holds {partial()}")
    # The next, good download is revealed; the broken one never is.
    app.page.do("location.href = '/__dl/after'")
    assert revealed(desktop) == [[str(desktop.downloads / "after.txt")]]
    assert holds_for(lambda: len(desktop.revealed_paths()) == 1, 1.0), desktop.revealed_paths()
    assert app.process.running()
    # It ended without a word.
    assert [line for line in app.process.stderr().splitlines() if not line.startswith(NO_TRAY_LINE)] == []


# A suggested name longer than a file name may be (255 bytes) is shortened at
# a character boundary, its extension kept, so that it fits while the engine
# writes it as "<name>.wkdownload" too; the file is saved and revealed.
LONG_NAMES = [
    ("a" * 296 + ".txt", "a" * 240 + ".txt"),
    ("가" * 100 + ".txt", "가" * 80 + ".txt"),
    ("가" * 100, "가" * 81),
]


@pytest.mark.parametrize("suggested,expected", LONG_NAMES, ids=["300-bytes", "100-hangul", "100-hangul-no-extension"])
def test_a_name_too_long_for_the_file_system_is_shortened(qb, desktop, suggested, expected):
    body = "긴 이름\n".encode()
    qb.server.route("/__dl/long", attachment("filename*=UTF-8''" + quote(suggested), body))
    app = qb.launch()
    app.page.do("location.href = '/__dl/long'")
    assert revealed(desktop) == [[str(desktop.downloads / expected)]]
    saved(desktop, expected, body)
    assert len(expected.encode()) <= 255


def test_two_downloads_of_one_address_in_flight(qb, desktop):
    # Two frames ask for the same address; the server holds both answers
    # until both requests are in, so the two downloads run side by side.
    # (Two download clicks in one document would not do: the second
    # navigation replaces the first before it has become a download.)
    arrived = threading.Semaphore(0)
    release = threading.Event()
    body = b"twice, both halves\n"

    def held(_handler):
        arrived.release()
        release.wait(30)
        return Response(HTTPStatus.OK, "application/octet-stream", body,
                        {"Content-Disposition": 'attachment; filename="twice.txt"'})

    qb.server.route("/__dl/twice", held)
    app = qb.launch()
    app.page.eval("""
        for (let i = 0; i < 2; i++) {
          const frame = document.createElement('iframe');
          frame.style.display = 'none';
          frame.src = '/__dl/twice';
          document.body.append(frame);
        }
        return null;""")
    assert arrived.acquire(timeout=15) and arrived.acquire(timeout=15), "both requests"
    release.set()

    calls = revealed(desktop, 2)
    holds_for(lambda: len(desktop.revealed_paths()) == 2, 0.5)
    files = sorted(p for p in desktop.downloads.iterdir() if p.is_file())
    assert len(files) == 2, files
    assert [f.read_bytes() for f in files] == [body, body]
    # Each finished download is revealed with its own file, once.
    assert sorted(c[0] for c in calls) == [str(f) for f in files]
    assert all(len(c) == 1 for c in calls)
    assert len(desktop.revealed_paths()) == 2
