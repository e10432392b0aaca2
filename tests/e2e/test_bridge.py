"""The page bridge seen from real pages: the invoke function, the command
permissions, the dispatcher, the origin guard and the native message boxes.

The development build's home is the development server, so its pages are the
application's own and pass the guard. Refusals by the guard itself (a page
that the permissions admit on another origin than home) cannot be reached in
the window, because the link policy keeps every other origin out of it; they
are covered by the dispatcher's own test in a real window.
"""

from __future__ import annotations

import json

import pytest

from harness.bridge import call
from harness.procs import holds_for, wait_until






def refused(command):
    return {"ok": False, "error": f"Command {command} not allowed by ACL"}


def test_update_status_answers_the_snapshot(browser):
    app = browser()
    assert call(app.page, "desktop_update_status") == {
        "ok": True, "value": {"currentVersion": "0.1.4", "state": "unsupported"}}


@pytest.mark.parametrize("path", ["/login", "/chats/1", "/chats/2?from=list#latest"])
def test_every_page_of_the_home_origin_passes_the_origin_guard(browser, path):
    app = browser()
    page = app.navigate("http://localhost:3000" + path)
    assert call(page, "desktop_update_status") == {
        "ok": True, "value": {"currentVersion": "0.1.4", "state": "unsupported"}}
    assert call(page, "desktop_update_check") == {
        "ok": True, "value": {"currentVersion": "0.1.4", "state": "unsupported"}}


def test_the_page_world_has_the_invoke_function_and_no_engine_handle(browser):
    app = browser()
    result = app.page.eval("""
      const ipc = window.__QUILLABERG_IPC__;
      return {
        type: typeof ipc.invoke,
        frozen: Object.isFrozen(ipc),
        webkit: typeof window.webkit,
        replaced: (() => { try { window.__QUILLABERG_IPC__ = null; } catch (e) {} return window.__QUILLABERG_IPC__ === ipc; })(),
      };""")
    assert result == {"type": "function", "frozen": True, "webkit": "undefined", "replaced": True}


@pytest.mark.parametrize("command", [
    "desktop_update_statu",
    "Desktop_update_status",
    "DESKTOP_UPDATE_STATUS",
    "desktop_update_status ",
    " desktop_update_status",
    "desktop-update-status",
    "desktop_",
    "",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|ask",
    "plugin:app|version",
    "plugin:window|close",
    # The refusal names the whole command, a NUL and what follows it included.
    "desktop_update_status\u0000",
    "desktop_update_status\u0000x",
    "\u0000desktop_notify",
])
def test_commands_outside_the_permissions_are_refused(browser, command):
    assert call(browser().page, command) == refused(command)


@pytest.mark.parametrize("command, args, expected", [
    ("desktop_set_autostart", "{}", {"ok": False, "error":
        "invalid args `enabled` for command `desktop_set_autostart`: "
        "command desktop_set_autostart missing required key enabled"}),
    ("desktop_set_autostart", "{enabled: 1}", {"ok": False, "error":
        "invalid args `enabled` for command `desktop_set_autostart`: invalid type: integer `1`, expected a boolean"}),
    ("desktop_set_autostart", "new Uint8Array([116, 114, 117, 101])", {"ok": False, "error":
        "invalid args `enabled` for command `desktop_set_autostart`: command desktop_set_autostart expected a value "
        "for key enabled but the IPC call used a bytes payload"}),
    ("desktop_set_autostart", "{enabled: 'true'}", {"ok": False, "error":
        "invalid args `enabled` for command `desktop_set_autostart`: invalid type: string \"true\", expected a boolean"}),
    ("desktop_notify", "{notice: ['a', 'b']}", {"ok": False, "error":
        "invalid args `notice` for command `desktop_notify`: invalid length 2, expected struct Notice with 3 elements"}),
    ("desktop_notify", "{notice: {id: 'x', title: '', body: ''}}", {"ok": False, "error":
        "invalid args `notice` for command `desktop_notify`: unknown field `id`, expected one of `conversationId`, "
        "`title`, `body`"}),
    ("desktop_notify", "{notice: {conversationId: 'a b', title: '', body: ''}}",
     {"ok": False, "error": "대화 ID가 올바르지 않습니다."}),
    # No notification server on this module's bus.
    ("desktop_notification_permission", "{}", {"ok": True, "value": "denied"}),
    ("desktop_update_check", "{}", {"ok": True, "value": {"currentVersion": "0.1.4", "state": "unsupported"}}),
    ("desktop_update_install", "{}", {"ok": False, "error": "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요."}),
])
def test_admitted_commands_read_their_arguments_through_the_bridge(browser, command, args, expected):
    assert call(browser().page, command, args) == expected


def test_frames_get_no_bridge(browser, server):
    app = browser()
    server.page("/frame-child", "<!doctype html><p>child</p>")
    result = app.page.eval("""
      const probe = (w) => { try { return typeof w.__QUILLABERG_IPC__ + '/' + typeof w.webkit; } catch (e) { return 'blocked'; } };
      const parentReach = (w) => { try { return typeof w.parent.__QUILLABERG_IPC__; } catch (e) { return 'blocked'; } };
      const make = (attrs) => new Promise((resolve) => {
        const f = document.createElement('iframe');
        for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
        f.onload = () => resolve(f);
        document.body.appendChild(f);
      });
      const out = {};
      let f = await make({ src: '/frame-child' });
      out.same = probe(f.contentWindow);
      f = await make({ srcdoc: '<p>x</p>' });
      out.srcdoc = probe(f.contentWindow);
      f = await make({ src: 'about:blank' });
      out.blank = probe(f.contentWindow);
      const blob = URL.createObjectURL(new Blob(['<p>b</p>'], { type: 'text/html' }));
      f = await make({ src: blob });
      out.blob = probe(f.contentWindow);
      f = await make({ src: '/frame-child', sandbox: 'allow-scripts' });
      out.sandboxed = probe(f.contentWindow);
      f = await make({ src: 'data:text/html,<p>d</p>' });
      out.data = probe(f.contentWindow);
      return out;""")
    # Frames of the page's own origin are its own principal; the rest are walled off.
    assert result == {"same": "undefined/undefined", "srcdoc": "undefined/undefined",
                      "blank": "undefined/undefined", "blob": "undefined/undefined",
                      "sandboxed": "blocked", "data": "blocked"}


def test_sandboxed_and_data_frames_cannot_reach_the_parent_bridge(browser, server):
    app = browser()
    reply = """<!doctype html><script>
      let reach;
      try { reach = typeof parent.__QUILLABERG_IPC__; } catch (e) { reach = 'blocked'; }
      parent.postMessage({ reach: reach, webkit: typeof window.webkit }, '*');
    </script>"""
    server.page("/frame-reach", reply)
    result = app.page.eval("""
      const ask = (attrs) => new Promise((resolve) => {
        const f = document.createElement('iframe');
        const onMessage = (e) => { if (e.source === f.contentWindow) { removeEventListener('message', onMessage); resolve(e.data); } };
        addEventListener('message', onMessage);
        for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
        document.body.appendChild(f);
      });
      return {
        sandboxed: await ask({ src: '/frame-reach', sandbox: 'allow-scripts' }),
        data: await ask({ src: 'data:text/html,' + encodeURIComponent(%s) }),
      };""" % json.dumps(reply))
    assert result == {"sandboxed": {"reach": "blocked", "webkit": "undefined"},
                      "data": {"reach": "blocked", "webkit": "undefined"}}


def test_a_flood_of_calls_is_answered_once_each_and_the_page_stays_responsive(browser):
    app = browser()
    result = app.page.eval("""
      const ipc = window.__QUILLABERG_IPC__;
      const n = 5000;
      let answers = 0;
      const all = [];
      for (let i = 0; i < n; i++)
        all.push(ipc.invoke(i % 2 ? 'desktop_update_status' : 'desktop_nope', {}).then(() => { answers++; return 'ok'; },
                                                                                        () => { answers++; return 'err'; }));
      const outcomes = await Promise.all(all);
      await new Promise((r) => setTimeout(r, 300));
      return { answers, ok: outcomes.filter((o) => o === 'ok').length, err: outcomes.filter((o) => o === 'err').length };
      """, timeout=120)
    assert result == {"answers": 5000, "ok": 2500, "err": 2500}
    assert call(app.page, "desktop_update_status")["ok"] is True


def test_an_answer_never_reaches_the_next_page(browser, server):
    app = browser()
    server.page("/listen", """<!doctype html><script>
      window.replies = 0;
      document.addEventListener('platform-ipc-reply', () => { window.replies++; });
    </script><p>next page</p>""")
    since = server.reports.mark()
    app.page.do("""
      for (let i = 0; i < 200; i++) window.__QUILLABERG_IPC__.invoke('desktop_update_check', {});
      location.assign('/listen');
    """)
    page = app.wait_load("http://localhost:3000/listen", since=since)
    assert holds_for(lambda: page.eval("return window.replies") == 0, 1.5)


# ------------------------------------------------------------ message boxes


def dialog_windows(app, main):
    return [w for w in app.x.windows("Quillaberg") if w != main]


def test_alert_shows_a_native_box_and_returns_at_once(browser, artifacts):
    app = browser()
    main = app.window()
    started = app.page.eval("""
      const t0 = performance.now();
      alert('안녕하세요, 알림 상자입니다');
      return performance.now() - t0 < 1000;""")
    assert started is True
    wait_until(lambda: dialog_windows(app, main), timeout=10, what="the message box")
    app.x.screenshot(artifacts / "alert-box.png")
    box = dialog_windows(app, main)[0]
    app.x.key(box, "Return")
    wait_until(lambda: not dialog_windows(app, main), timeout=10, what="the message box to close")


@pytest.mark.parametrize("key, expected", [("Return", True), ("Escape", False)])
def test_confirm_resolves_true_only_for_ok(browser, key, expected):
    app = browser()
    main = app.window()
    app.page.eval("window.answer = undefined; confirm('계속할까요?').then((a) => { window.answer = a; }); return null;")
    wait_until(lambda: dialog_windows(app, main), timeout=10, what="the confirm box")
    app.x.key(dialog_windows(app, main)[0], key)
    wait_until(lambda: app.page.eval("return window.answer !== undefined"), timeout=10, what="the confirm answer")
    assert app.page.eval("return window.answer") is expected


@pytest.mark.parametrize("depth, expected", [
    (100, "invalid args `enabled` for command `desktop_set_autostart`: invalid type: sequence, expected a boolean"),
    (5000, "invalid call: the message is not JSON or nests too deeply"),
])
def test_nesting_of_arguments_is_bounded(browser, depth, expected):
    app = browser()
    nested = f"{{enabled: JSON.parse('['.repeat({depth}) + ']'.repeat({depth}))}}"
    assert call(app.page, "desktop_set_autostart", nested) == {"ok": False, "error": expected}
    assert call(app.page, "desktop_update_status")["ok"] is True
