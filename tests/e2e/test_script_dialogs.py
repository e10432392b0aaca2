"""No script dialog of the engine's own ever appears.

The top frame's alert and confirm go through the message-dialog facility
(test_bridge.py). Everything else that would make the engine show a dialog of
its own is answered at once, with no box: alert and confirm from a frame of
another origin, every prompt, and leaving a page that asks to stay. A dialog
of the engine's would block the script until someone answered it, so an
answer that arrives at all, with no window but the main one, shows that none
was shown.
"""

from __future__ import annotations

import html
import itertools
import json
import urllib.parse

import pytest

from harness.procs import holds_for, wait_until

HOME = "http://localhost:3000"
_pages = itertools.count(1)


def visible_windows(app) -> list[int]:
    """The program's viewable X windows (the main window and its inner ones)."""
    out = app.x.run("xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid), "--name", "", check=False)
    return [w for w in (int(v) for v in out.split()) if (g := app.x.geometry(w)) is not None and g.viewable]


def open_page(browser, server, body: str):
    app = browser()
    path = f"/__dialogs/{next(_pages)}"
    server.page(path, f"<!doctype html><html><head></head><body>{body}</body></html>")
    page = app.navigate(HOME + path)
    return app, page


# A frame that answers the top's messages by calling a dialog and reporting
# what it got back.
FRAME_SCRIPT = f"""<script>
  function report(data) {{
    fetch('{HOME}/__report', {{method: 'POST', mode: 'cors', keepalive: true,
      body: JSON.stringify(Object.assign({{type: 'dialog', page: 'frame', top: false, url: String(location.href)}}, data))}});
  }}
  addEventListener('message', (e) => {{
    let answer;
    if (e.data === 'alert') answer = alert('프레임의 알림');
    else if (e.data === 'confirm') answer = confirm('프레임의 확인');
    else if (e.data === 'prompt') answer = prompt('프레임의 질문', '기본값');
    else if (e.data === 'stay') {{
      addEventListener('beforeunload', (event) => {{ event.preventDefault(); event.returnValue = ''; }});
      answer = 'armed';
    }}
    report({{kind: e.data, answer: answer === undefined ? 'undefined' : answer}});
  }});
  report({{kind: 'ready'}});
</script><button style="position:fixed;inset:0;width:100%;height:100%;font-size:30px">frame</button>"""

FRAMES = [
    pytest.param("data", id="data-frame"),
    pytest.param("sandbox", id="sandboxed-frame"),
]


def frame_markup(kind: str, document: str = FRAME_SCRIPT) -> str:
    style = 'style="width:600px;height:300px"'
    if kind == "data":
        src = "data:text/html," + urllib.parse.quote(document)
        return f'<iframe id="frame" src="{html.escape(src)}" {style}></iframe>'
    return (f'<iframe id="frame" sandbox="allow-scripts allow-modals" srcdoc="{html.escape(document)}" {style}>'
            f'</iframe>')


def frame_answer(app, server, since: int, kind: str):
    app.page.eval(f"document.getElementById('frame').contentWindow.postMessage({json.dumps(kind)}, '*'); return null;")
    report = server.reports.wait(lambda r: r["type"] == "dialog" and r.get("kind") == kind, since=since, timeout=10,
                                 what=f"the frame's {kind} to return")
    return report["answer"]


@pytest.mark.parametrize("frame", FRAMES)
def test_dialogs_of_a_frame_of_another_origin_answer_at_once_without_a_box(browser, server, frame):
    since = server.reports.mark()
    app, _ = open_page(browser, server, frame_markup(frame))
    server.reports.wait(lambda r: r["type"] == "dialog" and r.get("kind") == "ready", since=since, timeout=10,
                        what="the frame to load")
    main = visible_windows(app)
    # One after another, as an advertisement would: none puts up a box.
    assert frame_answer(app, server, since, "alert") == "undefined"
    assert frame_answer(app, server, since, "confirm") is False
    assert frame_answer(app, server, since, "prompt") is None
    assert frame_answer(app, server, since, "alert") == "undefined"
    assert holds_for(lambda: visible_windows(app) == main, 0.5), visible_windows(app)


def test_prompt_of_the_top_frame_answers_null_without_a_box(browser, server, artifacts):
    app, page = open_page(browser, server, "<p>prompt</p>")
    main = visible_windows(app)
    assert page.eval("return prompt('이름이 무엇입니까?', '기본값')") is None
    assert page.eval("return prompt()") is None
    assert holds_for(lambda: visible_windows(app) == main, 0.5), visible_windows(app)
    app.x.screenshot(artifacts / "top-prompt-no-box.png")


def test_a_page_that_asks_to_stay_is_left_without_a_box(browser, server):
    app, page = open_page(browser, server, '<button id="b" style="font-size:40px">here</button>')
    page.eval("""
        addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });
        return null;""")
    app.click("#b")  # the engine asks only on a page the user has touched
    main = visible_windows(app)
    server.page("/__dialogs/next", "<!doctype html><html><head></head><body>next</body></html>")
    app.navigate(HOME + "/__dialogs/next")
    assert visible_windows(app) == main


@pytest.mark.parametrize("frame", FRAMES)
def test_a_frame_that_asks_to_stay_is_left_without_a_box(browser, server, frame):
    since = server.reports.mark()
    app, page = open_page(browser, server, frame_markup(frame))
    server.reports.wait(lambda r: r["type"] == "dialog" and r.get("kind") == "ready", since=since, timeout=10,
                        what="the frame to load")
    assert frame_answer(app, server, since, "stay") == "armed"
    x, y = app.element_center("#frame")
    app.x.click(x, y)  # the frame has been touched
    main = visible_windows(app)
    mark = server.reports.mark()
    # The frame goes elsewhere: its new document reports that it arrived.
    arrived = FRAME_SCRIPT.replace("report({kind: 'ready'})", "report({kind: 'arrived'})")
    src = "data:text/html," + urllib.parse.quote(arrived)
    page.eval(f"document.getElementById('frame').removeAttribute('srcdoc');"
              f"document.getElementById('frame').src = {json.dumps(src)}; return null;")
    server.reports.wait(lambda r: r["type"] == "dialog" and r.get("kind") == "arrived", since=mark, timeout=10,
                        what="the frame's next document")
    assert visible_windows(app) == main
