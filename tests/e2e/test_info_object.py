"""The info object `__QUILLABERG_DESKTOP__`: on pages of the home origin only.

Pages of another http(s) origin never load in the window at all (the link
policy hands them to the system), and WebKit refuses a top-level data:
navigation that a page starts, so "another origin" is seen here through the
documents that do load: frames (same origin, about:blank, srcdoc, data:).
"""

import urllib.parse

PRESENT = {"present": True, "version": 1, "keys": ["version"], "frozen": True,
           "descriptor": {"writable": False, "enumerable": False, "configurable": False}}
ABSENT = {"present": False}


def data_page(body: str = "") -> str:
    html = f'<!doctype html><script src="http://localhost:3000/__probe.js"></script><p>data page</p>{body}'
    return "data:text/html," + urllib.parse.quote(html)


def test_home_page_has_the_frozen_info_object_before_its_own_scripts(qb):
    app = qb.launch()
    assert app.page.report["startDesktop"] == PRESENT
    assert app.page.report["desktop"] == PRESENT
    assert app.page.eval("return document.getElementById('desktop-status').dataset.present") == "true"


def test_info_object_cannot_be_changed(qb):
    app = qb.launch()
    result = app.page.eval("""
        const info = window.__QUILLABERG_DESKTOP__;
        info.version = 2;
        info.extra = true;
        let strictThrew = false;
        try { (function () { "use strict"; info.version = 3; })(); } catch (e) { strictThrew = e instanceof TypeError; }
        window.__QUILLABERG_DESKTOP__ = { version: 9 };
        const deleted = delete window.__QUILLABERG_DESKTOP__;
        let redefineThrew = false;
        try { Object.defineProperty(window, '__QUILLABERG_DESKTOP__', { value: 5 }); } catch (e) { redefineThrew = true; }
        return {
          version: window.__QUILLABERG_DESKTOP__.version,
          same: window.__QUILLABERG_DESKTOP__ === info,
          extra: 'extra' in info,
          strictThrew, deleted, redefineThrew,
          listed: Object.keys(window).includes('__QUILLABERG_DESKTOP__'),
        };""")
    assert result == {"version": 1, "same": True, "extra": False, "strictThrew": True, "deleted": False,
                      "redefineThrew": True, "listed": False}


def test_info_object_after_reload_and_navigation_within_the_origin(qb):
    app = qb.launch()
    for url in ("http://localhost:3000/chats/1", "http://localhost:3000/login", "http://localhost:3000/"):
        page = app.navigate(url)
        assert page.report["startDesktop"] == PRESENT, url
    since = qb.server.reports.mark()
    app.page.do("location.reload()")
    page = app.wait_load("http://localhost:3000/", since=since)
    assert page.report["navigationType"] == "reload"
    assert page.report["startDesktop"] == PRESENT


def test_frames_have_no_info_object(qb):
    # Frames of every kind that loads: same origin, about:blank, srcdoc and
    # data:. The info script goes into the top-level document only.
    qb.server.page("/__frame", "<!doctype html><html><head></head><body>frame</body></html>")
    qb.server.page("/__frames", f"""<!doctype html><html><head></head><body>
        <iframe id="same" src="/__frame"></iframe>
        <iframe id="blank" src="about:blank"></iframe>
        <iframe id="srcdoc" srcdoc="<p>srcdoc</p>"></iframe>
        <iframe id="data" src="{data_page()}"></iframe>
        </body></html>""")
    app = qb.launch()
    since = qb.server.reports.mark()
    app.page.do("location.assign('/__frames')")
    reports = qb.server.reports
    same = reports.wait(lambda r: r["type"] == "load" and not r["top"] and r["url"].endswith("/__frame"),
                        since=since, what="the same-origin frame")
    data = reports.wait(lambda r: r["type"] == "load" and not r["top"] and r["url"].startswith("data:"),
                        since=since, what="the data: frame")
    page = app.wait_load("http://localhost:3000/__frames", since=since)
    assert page.report["startDesktop"] == PRESENT
    assert same["startDesktop"] == ABSENT
    assert data["startDesktop"] == ABSENT
    seen = page.eval("""
        const look = (id) => {
          const w = document.getElementById(id).contentWindow;
          return ['__QUILLABERG_DESKTOP__' in w, w.location.href];
        };
        return { blank: look('blank'), srcdoc: look('srcdoc'), same: look('same') };""")
    assert seen == {"blank": [False, "about:blank"], "srcdoc": [False, "about:srcdoc"],
                    "same": [False, "http://localhost:3000/__frame"]}
