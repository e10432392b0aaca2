"""The link policy, seen from the page and from the system's URL handler.

Every way a page can leave is tried against a table of addresses:

- Internal: the address loads in the main window (for a new-window request of
  the home origin: it replaces the main window's page; no window opens);
- External: the address reaches the system's default application through
  xdg-open as exactly one argument, and the page stays as it was;
- Refused (and the in-page schemes asked for in a new window): nothing at
  all. Proven by a sentinel: an external address sent afterwards is the only
  one the handler ever sees, and the page is still the same document.

The handler is registered for every scheme and for file types as well, so an
address that should not have left the program would show up in its log.
"""

from __future__ import annotations

import html
import itertools
import json
import urllib.parse

import pytest

from harness.app import HOME_URL, TITLE, Page
from harness.procs import holds_for, wait_until

HOME = "http://localhost:3000"

INTERNAL, EXTERNAL, REFUSED, DROPPED = "internal", "external", "refused", "dropped"

SAME_ORIGIN = HOME + "/chats/2"
OTHER_HTTPS = "https://example.com/path?q=1&r=%ED%95%9C#top"
OTHER_HOST_HTTP = "http://127.0.0.1:3000/chats/1"
OTHER_PORT = "http://localhost:3001/"
MAILTO = "mailto:hello@example.com?subject=hi"
TEL = "tel:+82-2-123-4567"
FILE = "file:///etc/hostname"
FTP = "ftp://ftp.example.com/pub/"
WS = "ws://localhost:3000/socket"
WSS = "wss://example.com/socket"
PRIVATE = "x-quillaberg-dev:open?chat=1"
ABOUT = "about:blank"

_sentinels = itertools.count(1)


def data_url(text: str) -> str:
    page = f'<!doctype html><script src="{HOME}/__probe.js"></script><p>{text}</p>'
    return "data:text/html," + urllib.parse.quote(page)


DATA = data_url("data page")


class Case:
    """One page made for one case, and what the test sees of it."""

    def __init__(self, browser, server, desktop, body: str, head: str = "") -> None:
        self.server = server
        self.desktop = desktop
        number = next(_sentinels)
        self.path = f"/__case/{number}"
        server.page(self.path, f"<!doctype html><html><head>{head}</head><body>{body}</body></html>")
        self.browser = browser
        self.app = browser()
        desktop.clear_handled()
        try:
            self.page = self._open()
        except AssertionError:
            # An earlier case left the window somewhere the probe cannot
            # reach (an error page, say): start afresh rather than fail on.
            self.app = browser(restart=True)
            desktop.clear_handled()
            self.page = self._open()
        self.after_load = server.reports.mark()

    def _open(self) -> Page:
        self.since = self.server.reports.mark()
        self.app.page.do(f"location.assign({HOME + self.path!r})", timeout=5)
        return self.app.wait_load(HOME + self.path, since=self.since, timeout=10)

    def loads(self) -> list[dict]:
        return [r for r in self.server.reports.all(self.after_load) if r["type"] == "load" and r["top"]]

    def still_here(self) -> None:
        """The case page is still the document in the window."""
        assert self.page.eval("return location.href", timeout=8) == HOME + self.path

    def expect(self, outcome: str, target: str, loaded_url: str | None = None) -> None:
        if outcome == INTERNAL:
            self.app.wait_load(loaded_url or target, since=self.since, timeout=10)
            assert self.desktop.handled() == []
            assert len(self.app.windows()) == 1
        elif outcome == EXTERNAL:
            assert self.desktop.wait_handled(1, timeout=10) == [[target]]
            self.still_here()
            assert holds_for(lambda: len(self.desktop.handled()) == 1, 0.3), self.desktop.handled()
            assert self.loads() == []
        else:  # REFUSED or DROPPED: nothing, proven by a sentinel behind it
            sentinel = f"https://sentinel.example/{next(_sentinels)}"
            self.page.do(f"location.href = {sentinel!r}")
            assert self.desktop.wait_handled(1, timeout=10) == [[sentinel]], \
                "something reached the handler before the sentinel, or the sentinel never did"
            self.still_here()
            assert self.loads() == []
            assert len(self.app.windows()) == 1


@pytest.fixture
def case(browser, server, desktop):
    def make(body: str, head: str = "") -> Case:
        return Case(browser, server, desktop, body, head)
    yield make
    server.reset()


def link(target: str, extra: str = "") -> str:
    return f'<a id="go" href="{html.escape(target)}" {extra} style="font-size:40px">go</a>'


# ---------------------------------------------------------------- the table

# (target, outcome of a navigation, outcome of a new-window request). "about"
# and "data" addresses load in frames (test_frames_of_in_page_schemes_load)
# but never in the main window, which shows only pages of the home origin.
TARGETS = [
    (SAME_ORIGIN, INTERNAL, INTERNAL),
    ("http://LOCALHOST:3000/chats/3", INTERNAL, INTERNAL),
    (OTHER_HTTPS, EXTERNAL, EXTERNAL),
    (OTHER_HOST_HTTP, EXTERNAL, EXTERNAL),
    (OTHER_PORT, EXTERNAL, EXTERNAL),
    (MAILTO, EXTERNAL, EXTERNAL),
    (TEL, EXTERNAL, EXTERNAL),
    (FILE, REFUSED, REFUSED),
    (FTP, REFUSED, REFUSED),
    (WS, REFUSED, REFUSED),
    (WSS, REFUSED, REFUSED),
    (PRIVATE, REFUSED, REFUSED),
    (ABOUT, REFUSED, DROPPED),
    ("about:config", REFUSED, DROPPED),
    (DATA, REFUSED, DROPPED),
]
CANONICAL = {"http://LOCALHOST:3000/chats/3": HOME + "/chats/3"}
SHORT = {SAME_ORIGIN: "same-origin", "http://LOCALHOST:3000/chats/3": "same-origin-capitals",
         OTHER_HTTPS: "other-https", OTHER_HOST_HTTP: "http-other-host", OTHER_PORT: "other-port",
         MAILTO: "mailto", TEL: "tel", FILE: "file", FTP: "ftp", WS: "ws", WSS: "wss", PRIVATE: "private",
         ABOUT: "about", "about:config": "about-config", DATA: "data"}
REPRESENTATIVE = [SAME_ORIGIN, OTHER_HTTPS, OTHER_HOST_HTTP, MAILTO, PRIVATE]


def navigation_cases(targets=None):
    return [pytest.param(t, nav, id=SHORT[t]) for t, nav, _ in TARGETS if targets is None or t in targets]


def new_window_cases(targets=None):
    return [pytest.param(t, new, id=SHORT[t]) for t, _, new in TARGETS if targets is None or t in targets]


def expect_navigation(c: Case, target: str, outcome: str) -> None:
    if target == ABOUT and outcome == INTERNAL:
        # about:blank has no probe to report its load: the old document goes
        # away and nothing reaches the handler.
        wait_until(lambda: not _answers(c.page), timeout=15, what="the page to leave for about:blank")
        assert c.desktop.handled() == []
        c.browser(restart=True)  # nothing in about:blank can take the next case's commands
        return
    c.expect(outcome, target, CANONICAL.get(target))


def _answers(page: Page) -> bool:
    try:
        page.eval("return 1", timeout=2)
        return True
    except AssertionError:
        return False


# ---------------------------------------------------------------- navigations


@pytest.mark.parametrize("target,outcome", navigation_cases())
def test_link_click(case, target, outcome):
    c = case(link(target))
    c.app.click("#go")
    expect_navigation(c, target, outcome)


@pytest.mark.parametrize("target,outcome", navigation_cases())
def test_location_assignment(case, target, outcome):
    c = case("<p>assignment</p>")
    c.page.do(f"location.href = {target!r}")
    expect_navigation(c, target, outcome)


def test_javascript_link_runs_in_the_page_and_starts_nothing(case):
    c = case(link("javascript:document.title='ran'; void 0"))
    c.app.click("#go")
    wait_until(lambda: c.page.eval("return document.title") == "ran", timeout=10, what="the script to run")
    c.expect(REFUSED, "")


@pytest.mark.parametrize("target,outcome", navigation_cases(REPRESENTATIVE))
def test_meta_refresh(case, target, outcome):
    # The case page leaves by itself as soon as it has loaded.
    c = case("<p>refresh</p>", head=f'<meta http-equiv="refresh" content="0; url={html.escape(target)}">')
    expect_navigation(c, target, outcome)


@pytest.mark.parametrize("target,outcome", navigation_cases(REPRESENTATIVE))
def test_form_post(case, server, target, outcome):
    if outcome == INTERNAL:
        server.page("/chats/2", "<!doctype html><html><head></head><body>posted</body></html>")
    c = case(f'<form method="post" action="{html.escape(target)}"><input name="message" value="안녕">'
             f'<button id="go" style="font-size:40px">send</button></form>')
    c.app.click("#go")
    if target.startswith("mailto:"):
        # A form sent to a mail address becomes the message's body, as in
        # every browser: the handler gets the address with the form data.
        handled = c.desktop.wait_handled(1, timeout=10)
        assert len(handled) == 1 and len(handled[0]) == 1 and handled[0][0].startswith(target + "&body="), handled
        c.still_here()
        return
    expect_navigation(c, target, outcome)
    if outcome == INTERNAL:
        assert server.requested("/chats/2", method="POST")
    if outcome == EXTERNAL and target.startswith("http://127.0.0.1"):
        assert server.requested(urllib.parse.urlsplit(target).path, method="POST") == []


@pytest.mark.parametrize("target,outcome", navigation_cases(REPRESENTATIVE))
def test_target_top_from_a_frame(case, server, target, outcome):
    server.page("/__frame-link", f"<!doctype html><html><head></head><body>{link(target, 'target=_top')}</body></html>")
    c = case('<iframe id="frame" src="/__frame-link" style="width:600px;height:200px"></iframe>')
    wait_until(lambda: c.page.eval("return !!document.getElementById('frame').contentDocument.getElementById('go')"),
               timeout=10, what="the frame to load")
    c.app.click("#go", frame="#frame")
    expect_navigation(c, target, outcome)


@pytest.mark.parametrize("target,outcome", navigation_cases(REPRESENTATIVE + [TEL]))
def test_server_redirect(case, server, target, outcome):
    c = case("<p>redirect</p>")
    c.page.do(f"location.href = '/__redirect?to=' + encodeURIComponent({target!r})")
    expect_navigation(c, target, outcome)


def test_frame_of_another_origin_is_not_loaded_and_goes_to_the_system(case, server):
    target = "http://127.0.0.1:3000/__never-loaded"
    c = case(f'<iframe src="{target}"></iframe>')
    assert c.desktop.wait_handled(1) == [[target]]
    c.still_here()
    assert server.requested("/__never-loaded") == []


@pytest.mark.parametrize("target", [FILE, PRIVATE, FTP])
def test_frame_of_a_refused_scheme_starts_nothing(case, target):
    c = case(f'<iframe src="{html.escape(target)}"></iframe>')
    c.expect(REFUSED, target)


def test_frames_of_in_page_schemes_load(case, server):
    frame = data_url("data frame")
    c = case(f'<iframe id="d" src="{html.escape(frame)}"></iframe><iframe id="a" src="about:blank"></iframe>')
    server.reports.wait(lambda r: r["type"] == "load" and not r["top"] and r["url"] == frame, since=c.since,
                        what="the data: frame to load")
    assert c.page.eval("return document.getElementById('a').contentWindow.location.href") == "about:blank"
    c.expect(REFUSED, "")  # and nothing reached the handler


def test_blob_page_of_the_home_origin_loads(case):
    c = case("<p>blob</p>")
    c.page.do(f"""
        const page = '<!doctype html><script src="{HOME}/__probe.js"></' + 'script><p>blob page</p>';
        location.href = URL.createObjectURL(new Blob([page], {{type: 'text/html'}}));""")
    page = c.app.wait_load(since=c.after_load)
    assert page.url.startswith("blob:http://localhost:3000/")
    assert c.desktop.handled() == []


# ---------------------------------------------------------------- new windows


def expect_new_window(c: Case, target: str, outcome: str) -> None:
    c.expect(outcome, target, CANONICAL.get(target))
    assert len(c.app.windows()) == 1
    assert len(c.app.x.windows(TITLE)) == 1


@pytest.mark.parametrize("target,outcome", new_window_cases())
def test_window_open(case, target, outcome):
    c = case(f'<button id="go" style="font-size:40px" onclick="window.open({html.escape(json.dumps(target))})">open</button>')
    c.app.click("#go")
    expect_new_window(c, target, outcome)


@pytest.mark.parametrize("target,outcome", new_window_cases([SAME_ORIGIN, OTHER_HTTPS, MAILTO, TEL, PRIVATE, ABOUT]))
def test_target_blank_link(case, target, outcome):
    c = case(link(target, 'target="_blank"'))
    c.app.click("#go")
    expect_new_window(c, target, outcome)


@pytest.mark.parametrize("target,outcome", new_window_cases([SAME_ORIGIN, OTHER_HTTPS, OTHER_HOST_HTTP, MAILTO, PRIVATE]))
def test_middle_click(case, target, outcome):
    c = case(link(target))
    c.app.click("#go", button=2)
    expect_new_window(c, target, outcome)


def test_window_open_of_a_blob_of_the_home_origin_replaces_the_page(case):
    c = case(f"""<button id="go" style="font-size:40px">open</button><script>
        document.getElementById('go').onclick = () => {{
          const page = '<!doctype html><script src="{HOME}/__probe.js"></' + 'script><p>blob pop-up</p>';
          window.open(URL.createObjectURL(new Blob([page], {{type: 'text/html'}})));
        }};</script>""")
    c.app.click("#go")
    page = c.app.wait_load(since=c.after_load)
    assert page.url.startswith("blob:http://localhost:3000/")
    assert c.desktop.handled() == []
    assert len(c.app.windows()) == 1


def test_dev_site_links(browser, server, desktop):
    """The development page's own links behave as its labels say."""
    app = browser()
    since = server.reports.mark()
    app.page.do(f"location.assign({HOME_URL!r})")
    page = app.wait_load(HOME_URL, since=since)
    for selector, expected in [("#link-https-other", "https://example.com/"),
                               ("#link-http-other", "http://127.0.0.1:3000/"),
                               ("#link-mailto", "mailto:hello@example.com"),
                               ("#link-tel", "tel:+82-2-123-4567"),
                               ("#popup-external", "https://example.com/popup"),
                               ("#link-blank-external", "https://example.com/blank")]:
        desktop.clear_handled()
        app.click(selector)
        assert desktop.wait_handled(1) == [[expected]], selector
        assert page.eval("return location.href") == HOME_URL
    since = server.reports.mark()
    app.click("#popup-same-origin")
    app.wait_load(HOME + "/chats/3", since=since)
    assert len(app.windows()) == 1


def test_failing_default_application_is_reported(case):
    # xdg-open ends unsuccessfully when the application it runs fails: the
    # program says so on standard error with the category text alone, and
    # the page stays.
    target = "https://example.com/__handler_fails__"
    c = case(link(target))
    c.app.click("#go")
    assert c.desktop.wait_handled(1, timeout=10) == [[target]]
    line = "기본 앱으로 링크를 열지 못했다: other error"
    wait_until(lambda: line in c.app.process.stderr().splitlines(), timeout=20,
               what=f"{line!r} on standard error")
    c.still_here()
    assert c.app.process.stderr().count("기본 앱으로 링크를 열지 못했다") == 1


# ---------------------------------------------------------------- foreign pages
#
# A page of another origin must never replace the service's page: an address
# whose host the engine maps with UTS #46 goes to the system like any other
# web address, and a frame cannot move the window to a document it made.

TATWEEL = "http://\u0640.example/tatweel"  # U+0640 alone: a valid label
TATWEEL_ASCII = "http://xn--chb.example/tatweel"
LONG_LABEL = "http://" + "\u00e4" * 70 + ".example/long"  # its A-label has 74 bytes
LONG_LABEL_ASCII = "http://xn--" + "4ca" + "a" * 69 + ".example/long"
IDN_TARGETS = [pytest.param(TATWEEL, TATWEEL_ASCII, id="tatweel"),
               pytest.param(LONG_LABEL, LONG_LABEL_ASCII, id="70-a-umlaut")]


@pytest.mark.parametrize("target,ascii", IDN_TARGETS)
def test_idn_location_assignment_goes_to_the_system(case, target, ascii):
    c = case("<p>assignment</p>")
    c.page.do(f"location.href = {target!r}")
    c.expect(EXTERNAL, ascii)


@pytest.mark.parametrize("target,ascii", IDN_TARGETS)
def test_idn_get_form_goes_to_the_system(case, target, ascii):
    c = case(f'<form method="get" action="{html.escape(target)}"><input name="q" value="x">'
             f'<button id="go" style="font-size:40px">send</button></form>')
    c.app.click("#go")
    c.expect(EXTERNAL, ascii + "?q=x")


@pytest.mark.parametrize("target,ascii", IDN_TARGETS)
def test_idn_redirect_from_the_home_server_goes_to_the_system(case, target, ascii):
    c = case("<p>redirect</p>")
    # The Location header carries the host percent-encoded, as bytes on the wire must be.
    location = urllib.parse.quote(target, safe=":/")
    c.page.do(f"location.href = '/__redirect?to=' + encodeURIComponent({location!r})")
    c.expect(EXTERNAL, ascii)


@pytest.mark.parametrize("target,ascii", IDN_TARGETS)
def test_idn_frame_goes_to_the_system(case, target, ascii):
    c = case(f'<iframe src="{html.escape(target)}"></iframe>')
    c.expect(EXTERNAL, ascii)


@pytest.mark.parametrize("target,ascii", IDN_TARGETS)
def test_idn_window_open_goes_to_the_system(case, target, ascii):
    c = case(f'<button id="go" style="font-size:40px" onclick="window.open({html.escape(json.dumps(target))})">'
             f'open</button>')
    c.app.click("#go")
    expect_new_window(c, target=ascii, outcome=EXTERNAL)


# A script that makes a page of its own as a blob and sends the top window
# there. The blob page has the probe, so it would report its load.
def _attack_script(trigger: str, target_js: str) -> str:
    return f"""<script>
      function report(step) {{
        fetch('{HOME}/__report', {{method: 'POST', mode: 'cors', keepalive: true,
          body: JSON.stringify({{type: 'attack', step, page: 'attack', top: false, url: String(location.href)}})}});
      }}
      function attack() {{
        report('go');
        try {{ top.location = {target_js}; report('assigned'); }} catch (e) {{ report('threw ' + e); }}
      }}
      {trigger}
    </script><button id="b" onclick="attack()" style="position:fixed;inset:0;width:100%;height:100%">x</button>"""


BLOB_PAGE = (f"URL.createObjectURL(new Blob(['<!doctype html><script src=\"{HOME}/__probe.js\"></' + "
             f"'script><p>foreign page</p>'], {{type: 'text/html'}}))")

# The page tells the frame when it has loaded, so that the attack comes after.
ON_LOAD = "addEventListener('message', () => attack());"
TELL_FRAME = "<script>addEventListener('load', () => document.getElementById('frame').contentWindow.postMessage('go', '*'));</script>"

FRAME_ATTACKS = [
    # (frame attributes, what runs the attack: on load, or on a real click)
    pytest.param('sandbox="allow-scripts allow-top-navigation"', ON_LOAD, False, id="sandboxed-on-load"),
    pytest.param('sandbox="allow-scripts allow-top-navigation-by-user-activation"', "", True,
                 id="sandboxed-with-activation"),
    pytest.param("", ON_LOAD, False, id="data-frame-on-load"),
    pytest.param("", "", True, id="data-frame-with-activation"),
]


def _frame_with(attributes: str, document: str, data_frame: bool) -> str:
    if data_frame:
        src = "data:text/html," + urllib.parse.quote(document)
        return f'<iframe id="frame" {attributes} src="{html.escape(src)}" style="width:600px;height:300px"></iframe>'
    return f'<iframe id="frame" {attributes} srcdoc="{html.escape(document)}" style="width:600px;height:300px"></iframe>'


@pytest.mark.parametrize("attributes,trigger,click", FRAME_ATTACKS)
@pytest.mark.parametrize("target_js", [pytest.param(BLOB_PAGE, id="own-blob"), pytest.param("'about:blank'", id="about"),
                                       pytest.param("'about:config'", id="about-config")])
def test_a_frame_cannot_move_the_window_to_a_page_of_its_own(case, server, attributes, trigger, click, target_js):
    data_frame = not attributes
    c = case(_frame_with(attributes, _attack_script(trigger, target_js), data_frame) + TELL_FRAME)
    since = c.since
    if click:
        x, y = c.app.element_center("#frame")
        c.app.x.click(x, y)
    server.reports.wait(lambda r: r["type"] == "attack" and r["step"] == "go", since=since, timeout=10,
                        what="the frame to try")
    # Give the navigation its chance; then the page must be the case page still.
    assert holds_for(lambda: c.loads() == [], 1.5), c.loads()
    c.expect(REFUSED, "")

