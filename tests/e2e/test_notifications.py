"""Desktop notifications end to end: the program from its bundle, a private
session bus and python3-dbusmock's notification daemon as the real server.

Posting is checked at the server (what Notify received), clicks are the
server's own ActionInvoked signals, and what a click opened is read from the
development page's __QUILLABERG_OPEN_CHAT__ record (window.__openedChats).
"""

from __future__ import annotations

import json
import shutil
import threading
import time


from harness import bridge, gtk_menus, server as fixture_server
from harness.app import APP, BUS_NAME, Instance, Process, TITLE
from harness.notifications import NotificationDaemon
from harness.procs import holds_for, wait_until


BUNDLE_ONLY = "앱 번들로 실행할 때만 알림을 쓸 수 있습니다."
NOT_POSTED = "알림을 띄우지 못했습니다. "
UNCONFIRMED = "알림 결과를 확인하지 못했습니다."
INVALID_ID = "대화 ID가 올바르지 않습니다."
OPEN_CHAT = "대화 열기"


def call(page, command, args="{}", timeout=15.0):
    return bridge.call(page, command, args, timeout=timeout)


def notify(page, conversation_id, title="제목", body="본문", timeout=15.0):
    notice = json.dumps({"conversationId": conversation_id, "title": title, "body": body})
    return call(page, "desktop_notify", "{notice: %s}" % notice, timeout=timeout)


def opened(page) -> list[str]:
    return [entry["id"] for entry in page.eval("return window.__openedChats || [];")]


def wait_opened(app: Instance, count: int = 1, timeout: float = 20.0) -> list[str]:
    return wait_until(lambda: (lambda ids: ids if len(ids) >= count else None)(opened(app.page)),
                      timeout=timeout, what=f"{count} conversation(s) opened in the page")


def posted_id(app: Instance, daemon, conversation_id: str) -> int:
    """Posts for `conversation_id` and answers the id the server gave it."""
    before = len(daemon.notify_calls())
    assert notify(app.page, conversation_id) == {"ok": True, "value": None}
    calls = daemon.wait_notify(before + 1)
    # The template answers replaces_id when set, else the next number.
    last = calls[-1]
    return last.replaces_id if last.replaces_id else sum(1 for c in calls if not c.replaces_id)


def test_posting_sends_exactly_the_fields(qb, notification_daemon):
    app = qb.launch()
    title = "가" * 81
    body = "나" * 181
    assert notify(app.page, "room-1", title, body) == {"ok": True, "value": None}
    [posted] = notification_daemon.wait_notify(1)
    assert posted.replaces_id == 0
    # The icon the bundle carries; the click on the notification itself
    # has a label, for servers that show it as a button.
    assert posted.app_icon == (APP.parent.parent / "Resources" / "icons" / "128x128.png").as_uri()
    assert posted.summary == "가" * 80
    assert posted.body == "나" * 180
    assert posted.actions == ["default", OPEN_CHAT]
    assert posted.hints == {"sound-name": "message-new-instant"}
    assert posted.expire_timeout == -1

    # The same conversation again takes the first one's place; another
    # conversation stands beside them.
    assert notify(app.page, "room-1", "두 번째", "") == {"ok": True, "value": None}
    assert notify(app.page, "room-2", "", "다른 대화") == {"ok": True, "value": None}
    calls = notification_daemon.wait_notify(3)
    assert [(c.replaces_id, c.summary, c.body) for c in calls[1:]] == [(1, "두 번째", ""), (0, "", "다른 대화")]

    # Once the server says the first is closed, its id is forgotten. The
    # server's answer to a post made after the signal reaches the program
    # after the signal, so once that post is answered the signal is handled.
    notification_daemon.close(1)
    assert notify(app.page, "room-3") == {"ok": True, "value": None}
    assert notify(app.page, "room-1") == {"ok": True, "value": None}
    assert [c.replaces_id for c in notification_daemon.wait_notify(5)[3:]] == [0, 0]


# The page's text as it wrote it: NUL characters are left out before the
# cuts count, and the body is escaped only for a server that reads markup.
MARKED_UP = "Meet at <b>5</b> & 5 &lt; 6 &#x202E;txt.exe"
ESCAPED = "Meet at &lt;b&gt;5&lt;/b&gt; &amp; 5 &amp;lt; 6 &amp;#x202E;txt.exe"


def test_a_markup_server_shows_the_body_as_the_page_wrote_it(qb, notification_daemon):
    app = qb.launch()
    assert notify(app.page, "room-1", "\u0000" * 5 + "<i>가</i>" + "나" * 80, MARKED_UP + "\u0000!") == {
        "ok": True, "value": None}
    [posted] = notification_daemon.wait_notify(1)
    assert posted.summary == "<i>가</i>" + "나" * 72
    assert posted.body == ESCAPED + "!"


def test_a_plain_server_gets_the_body_unchanged(qb, desktop, artifacts):
    daemon = NotificationDaemon(desktop, artifacts / "plain-notification-daemon.log", "body actions").start()
    try:
        app = qb.launch()
        assert notify(app.page, "room-1", "a\u0000b", MARKED_UP) == {"ok": True, "value": None}
        [posted] = daemon.wait_notify(1)
        assert (posted.summary, posted.body) == ("ab", MARKED_UP)
    finally:
        daemon.stop()


def test_the_permission_is_granted_while_a_server_runs(qb, notification_daemon):
    app = qb.launch()
    assert call(app.page, "desktop_notification_permission") == {"ok": True, "value": "granted"}
    assert call(app.page, "desktop_request_notification_permission") == {"ok": True, "value": "granted"}
    # The server leaves: the permission follows it.
    notification_daemon.stop()
    wait_until(lambda: call(app.page, "desktop_notification_permission")["value"] == "denied", timeout=10,
               what="the permission to read denied")


BAD_IDS = [
    "a'b", 'a"b', "a/b", "../x", "대화", "a" * 65, "x');alert(1);('", "</script><script>alert(1)</script>", "",
    "a b", "a.b", "a\\b", "%41",
]


def test_bad_ids_are_refused_and_nothing_is_posted(qb, notification_daemon):
    app = qb.launch()
    for conversation_id in BAD_IDS:
        assert notify(app.page, conversation_id) == {"ok": False, "error": INVALID_ID}, conversation_id
    # The array form is checked the same way.
    assert call(app.page, "desktop_notify", "{notice: [%s, 't', 'b']}" % json.dumps("a" * 65)) == {
        "ok": False, "error": INVALID_ID}
    assert notification_daemon.notify_calls() == []
    # 64 bytes of every allowed kind pass.
    assert notify(app.page, ("Az09_-" * 11)[:64]) == {"ok": True, "value": None}
    assert len(notification_daemon.wait_notify(1)) == 1


def test_a_click_brings_the_hidden_window_forward_and_opens_the_chat(qb, notification_daemon):
    app = qb.launch()
    app.wait_visible()
    server_id = posted_id(app, notification_daemon, "room-7")
    app.request_close()
    app.wait_hidden()
    notification_daemon.click(server_id)
    app.wait_visible()
    assert wait_opened(app) == ["room-7"]
    app.settle()
    assert app.page.eval("return document.getElementById('opened-chat').dataset.id;") == "room-7"
    assert qb.screenshot("notification-click-opened-chat")


def test_a_page_without_the_open_function_goes_to_the_chat(qb, notification_daemon, server):
    app = qb.launch()
    server.page("/plain", "<!doctype html><title>plain</title><p>no open function here</p>")
    app.navigate("http://localhost:3000/plain")
    server_id = posted_id(app, notification_daemon, "Room_9-x")
    since = server.reports.mark()
    notification_daemon.click(server_id)
    app.wait_load("http://localhost:3000/chats/Room_9-x", since=since)


def test_on_login_the_id_waits_for_the_next_load_outside_login(qb, notification_daemon):
    app = qb.launch()
    app.navigate("http://localhost:3000/login?next=x")
    server_id = posted_id(app, notification_daemon, "after-login")
    notification_daemon.click(server_id)
    assert holds_for(lambda: opened(app.page) == [], 1.0)
    # Signing in on the development page goes back to the list.
    app.navigate("http://localhost:3000/")
    assert wait_opened(app) == ["after-login"]


def test_login_with_a_trailing_slash_opens_at_once(qb, notification_daemon, server):
    app = qb.launch()
    server.page("/login/", '<!doctype html><title>login/</title><script src="/app.js"></script><p>x</p>')
    app.navigate("http://localhost:3000/login/")
    server_id = posted_id(app, notification_daemon, "slash")
    notification_daemon.click(server_id)
    assert wait_opened(app) == ["slash"]


def test_two_clicks_before_the_page_is_ready_open_only_the_later(qb, notification_daemon):
    app = qb.launch()
    app.navigate("http://localhost:3000/login")
    first = posted_id(app, notification_daemon, "first")
    second = posted_id(app, notification_daemon, "second")
    assert first != second
    notification_daemon.click(first)
    notification_daemon.click(second)
    assert holds_for(lambda: opened(app.page) == [], 1.0)
    app.navigate("http://localhost:3000/")
    assert wait_opened(app) == ["second"]
    assert holds_for(lambda: opened(app.page) == ["second"], 1.0)


def test_clicks_that_are_not_ours_do_nothing(qb, notification_daemon, desktop):
    app = qb.launch()
    ours = posted_id(app, notification_daemon, "ours")
    bait = posted_id(app, notification_daemon, "bait")
    assert bait != ours
    # Another action than the notification itself.
    notification_daemon.click(bait, "reply")
    # A notification another client posted.
    other = desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", "(susssasa{sv}i)",
                         ("other", 0, "", "other", "", ["default", ""], {}, -1))[0]
    assert other not in (ours, bait)
    notification_daemon.click(other)
    # The right signal from a peer that is not the server: to everyone, and
    # to the program's connection alone.
    impostor = desktop.bus()
    assert impostor.get_unique_name() != notification_daemon.owner
    program = desktop.name_owner(BUS_NAME)
    assert program
    for destination in (None, program):
        impostor.emit_signal(destination, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "ActionInvoked", _variant("(us)", (bait, "default")))
    impostor.flush_sync(None)
    # The server's own click, sent after them through the same connection,
    # reaches the program after them: had they counted, "bait" would have
    # opened first.
    notification_daemon.click(ours)
    assert wait_opened(app) == ["ours"]


def test_a_click_during_a_navigation_reaches_the_page_it_lands_on(qb, notification_daemon, server):
    app = qb.launch()
    app.wait_visible()
    server_id = posted_id(app, notification_daemon, "mid-load")
    release = threading.Event()

    def slow_page(_handler):
        release.wait(30)
        return fixture_server.Response(200, "text/html; charset=utf-8",
                                       b'<!doctype html><title>slow</title><script src="/app.js"></script><p>x</p>')

    server.route("/slow", slow_page)
    # Hidden, so that the click's handling shows when it has run: it shows
    # the window, then tries to open the conversation.
    app.request_close()
    app.wait_hidden()
    since = server.reports.mark()
    app.page.do("location.assign('/slow')")
    try:
        wait_until(lambda: server.requested("/slow"), timeout=10, what="the slow page to be asked for")
        notification_daemon.click(server_id)
        app.wait_visible()
    finally:
        release.set()
    app.wait_load("http://localhost:3000/slow", since=since)
    assert wait_opened(app) == ["mid-load"]


class FailingPage:
    """A page of the service at /down whose loads fail while the server is
    down: the connection closes without an answer, as a server that goes
    away does, and the engine shows its error page at that address. Once
    the server is back, the address answers a page of the service. A load
    can also be held before it fails, so that a click lands during it."""

    PATH = "/down"

    def __init__(self, server) -> None:
        self.server = server
        self.up = False
        self.release = threading.Event()
        self.release.set()
        server.route(self.PATH, self._answer)
        self.url = server.url(self.PATH)

    def _answer(self, _handler):
        self.release.wait(30)
        if not self.up:
            return None  # the connection closes with nothing said
        return fixture_server.Response(200, "text/html; charset=utf-8",
                                       b'<!doctype html><title>back</title><script src="/app.js"></script><p>x</p>')

    def wait_error_page(self, since: int) -> None:
        """The error page took the window: the page it replaced was hidden."""
        self.server.reports.wait(lambda r: r["type"] == "pagehide" and r["top"], since=since,
                                 what="the error page to replace the page")

    def come_back_and_reload(self, app: Instance, desktop) -> None:
        """The server is back and the user reloads: the page of the service loads."""
        self.up = True
        since = self.server.reports.mark()
        gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "reload")
        app.wait_load(self.url, since=since)


def assert_opened_once_after_the_failure(app: Instance, server, conversation_id: str) -> None:
    assert wait_opened(app) == [conversation_id]
    assert holds_for(lambda: opened(app.page) == [conversation_id], 1.0)
    # The id was not spent on the error page, whose only way to open it is
    # to go to /chats/<id>.
    assert server.requested("/chats/" + conversation_id) == []


def test_a_click_during_a_load_that_fails_waits_for_the_page_of_the_service(qb, notification_daemon, server,
                                                                            desktop):
    app = qb.launch()
    app.wait_visible()
    server_id = posted_id(app, notification_daemon, "after-failure")
    down = FailingPage(server)
    down.release.clear()
    # Hidden, so that the click's handling shows when it has run.
    app.request_close()
    app.wait_hidden()
    since = server.reports.mark()
    app.page.do(f"location.assign({down.PATH!r})")
    try:
        wait_until(lambda: server.requested(down.PATH), timeout=10, what="the failing page to be asked for")
        notification_daemon.click(server_id)
        app.wait_visible()
    finally:
        down.release.set()
    down.wait_error_page(since)
    assert holds_for(lambda: server.requested("/chats/after-failure") == [], 1.0)
    qb.screenshot("notification-click-error-page")
    down.come_back_and_reload(app, desktop)
    assert_opened_once_after_the_failure(app, server, "after-failure")


def test_a_click_on_the_error_page_waits_for_the_page_of_the_service(qb, notification_daemon, server, desktop):
    app = qb.launch()
    app.wait_visible()
    server_id = posted_id(app, notification_daemon, "on-error-page")
    down = FailingPage(server)
    since = server.reports.mark()
    app.page.do(f"location.assign({down.PATH!r})")
    down.wait_error_page(since)
    app.request_close()
    app.wait_hidden()
    notification_daemon.click(server_id)
    app.wait_visible()
    assert holds_for(lambda: server.requested("/chats/on-error-page") == [], 1.0)
    down.come_back_and_reload(app, desktop)
    assert_opened_once_after_the_failure(app, server, "on-error-page")


def _variant(signature, value):
    from gi.repository import GLib
    return GLib.Variant(signature, value)


def test_without_a_server_the_commands_answer_at_once(qb):
    app = qb.launch()
    assert call(app.page, "desktop_notification_permission") == {"ok": True, "value": "denied"}
    assert call(app.page, "desktop_request_notification_permission") == {"ok": True, "value": "denied"}
    started = time.monotonic()
    answer = notify(app.page, "room-1")
    assert time.monotonic() - started < 10
    assert answer["ok"] is False
    assert answer["error"].startswith(NOT_POSTED + "(g-dbus-error-quark 2) "), answer
    assert "org.freedesktop.Notifications" in answer["error"]


def test_a_server_error_reaches_the_page(qb, notification_daemon):
    app = qb.launch()
    notification_daemon.set_notify(
        "raise dbus.exceptions.DBusException('not allowed', name='org.freedesktop.Notifications.Error.Denied')")
    assert notify(app.page, "room-1") == {"ok": False, "error": NOT_POSTED + "(g-io-error-quark 36) "
                                          "GDBus.Error:org.freedesktop.Notifications.Error.Denied: not allowed"}


def test_a_stuck_server_delays_only_its_own_commands(qb, notification_daemon):
    app = qb.launch()
    notification_daemon.pause()
    try:
        app.page.eval("""
            const ipc = window.__QUILLABERG_IPC__;
            const posts = window.__posts = [];
            const others = window.__others = [];
            for (let i = 0; i < 200; i++)
                ipc.invoke('desktop_notify', {notice: ['room-' + i, 't', 'b']}).then(
                    () => posts.push(null), (e) => posts.push(String(e)));
            ipc.invoke('desktop_notification_permission', {}).then(
                (v) => others.push(['permission', v, posts.length]), (e) => others.push(['permission', String(e)]));
            ipc.invoke('desktop_update_status', {}).then(
                (v) => others.push(['status', typeof v, posts.length]), (e) => others.push(['status', String(e)]));
            return null;""")
        # Both answer within the permission's own limit, while every post is
        # still waiting for the server.
        others = wait_until(lambda: (lambda o: o if len(o) == 2 else None)(app.page.eval("return window.__others;")),
                            timeout=10, what="the permission and the update status")
        assert sorted(others) == [["permission", "granted", 0], ["status", "object", 0]]
        # 200 rejections arrive together after the 10-s wait: on a loaded
        # machine the page may take a while to run the next script.
        posts = wait_until(
            lambda: (lambda p: p if len(p) == 200 else None)(app.page.eval("return window.__posts;", timeout=30)),
            timeout=60, what="every post's answer")
        assert posts == [UNCONFIRMED] * 200
    finally:
        notification_daemon.resume()


def test_a_server_that_never_answers_costs_ten_seconds_and_one_answer(qb, notification_daemon):
    app = qb.launch()
    app.page.eval("window.__answers = []; return null;")
    # Only the post titled "t" hangs; a later one is answered at once.
    notification_daemon.set_notify("import time; time.sleep(14 if args[3] == 't' else 0); ret = 77")
    started = time.monotonic()
    app.page.eval("""
        window.__QUILLABERG_IPC__.invoke('desktop_notify', {notice: ['slow', 't', 'b']}).then(
            (v) => window.__answers.push({ ok: true, v, at: performance.now() }),
            (e) => window.__answers.push({ ok: false, e: String(e), at: performance.now() }));
        return null;""")
    answers = wait_until(lambda: app.page.eval("return window.__answers;") or None, timeout=20,
                         what="the page's answer")
    elapsed = time.monotonic() - started
    assert answers == [{"ok": False, "e": UNCONFIRMED, "at": answers[0]["at"]}]
    assert 9.5 <= elapsed < 14, elapsed
    # The server's late answer changes nothing. The server answers in order,
    # so once a later post is answered the late answer has reached the program.
    assert notify(app.page, "later", "다음") == {"ok": True, "value": None}
    assert len(app.page.eval("return window.__answers;")) == 1


# Ten posts made at once without awaiting, as a page does for a burst of
# messages: "post 0" … "post 9".
UNAWAITED_POSTS = """
    const ipc = window.__QUILLABERG_IPC__;
    const answers = window.__answers = [];
    for (let i = 0; i < 10; i++)
        ipc.invoke('desktop_notify', {notice: [%s, 'post ' + i, '']}).then(
            () => answers.push(null), (e) => answers.push(String(e)));
    return null;"""


def wait_answers(app: Instance, count: int, timeout: float) -> list:
    return wait_until(
        lambda: (lambda a: a if len(a) == count else None)(app.page.eval("return window.__answers;", timeout=30)),
        timeout=timeout, what=f"{count} answers in the page")


def test_unawaited_posts_reach_the_server_in_the_pages_order(qb, notification_daemon):
    app = qb.launch()
    # A server that gives every post an id of its own, read from its title
    # ("post 7" gets 507), so that each replaces_id names the post before it.
    notification_daemon.set_notify("ret = 500 + int(args[3].split(' ')[1])")
    for conversation in ("room-a", "room-b", "room-c"):
        notification_daemon.clear()
        app.page.eval(UNAWAITED_POSTS % json.dumps(conversation))
        assert wait_answers(app, 10, timeout=30) == [None] * 10
        calls = notification_daemon.wait_notify(10)
        assert [c.summary for c in calls] == [f"post {i}" for i in range(10)], conversation
        # Each replaces the one before it, so the last post is the one shown.
        assert [c.replaces_id for c in calls] == [0] + [500 + i for i in range(9)], conversation


def test_a_post_the_page_was_told_had_failed_is_never_shown(qb, notification_daemon):
    app = qb.launch()
    # Once a post has been shown, the program knows the server, and the next
    # post goes on the bus at once.
    assert notify(app.page, "room-1", "before") == {"ok": True, "value": None}
    notification_daemon.clear()
    notification_daemon.pause()
    try:
        app.page.eval(UNAWAITED_POSTS % json.dumps("room-1"))
        # "post 0" is on the bus; the others wait in the program behind it.
        # After ten seconds the page is told that every one has failed.
        assert wait_answers(app, 10, timeout=60) == [UNCONFIRMED] * 10
    finally:
        notification_daemon.resume()
    # A post made now follows anything still waiting for this conversation,
    # so once it is answered the server has had every post it will get.
    assert notify(app.page, "room-1", "after", timeout=30) == {"ok": True, "value": None}
    calls = notification_daemon.notify_calls()
    # Only the one that was already on its way may reach the server ("post 0"
    # is sent at once, unless the machine stalled the program for ten seconds).
    assert [(c.summary, c.replaces_id) for c in calls] in ([("post 0", 1), ("after", 1)], [("after", 1)])


def test_half_an_emoji_arrives_as_the_replacement_character(qb, notification_daemon):
    app = qb.launch()
    # Chat text cut with slice() in the middle of an emoji: JSON.stringify
    # writes each half as an escape of a lone surrogate.
    answer = call(app.page, "desktop_notify", """{notice: {
        conversationId: 'room-1',
        title: ('제목 \\u{1F600}').slice(0, -1),
        body: '\\u{1F600}'.slice(1) + ' 본문 \\u{1F600}' + '\\u{1F600}'.slice(0, 1)}}""")
    assert answer == {"ok": True, "value": None}
    [posted] = notification_daemon.wait_notify(1)
    assert posted.summary == "제목 \ufffd"
    assert posted.body == "\ufffd 본문 \U0001F600\ufffd"
    # The array form, and a lone half as the whole title.
    assert call(app.page, "desktop_notify", "{notice: ['room-2', '\\ud83d', '\\ude00\\ud83d']}") == {
        "ok": True, "value": None}
    calls = notification_daemon.wait_notify(2)
    assert (calls[1].summary, calls[1].body) == ("\ufffd", "\ufffd\ufffd")
    # A page that hands the bridge its own text, lone surrogates unescaped,
    # is read the same way; the engine would otherwise end the text at one.
    assert relay_raw(app, '{"command":"desktop_notify","args":{"notice":["room-3","a\\ud83db","\\ude00"]}}') == (
        "999 1 null")
    calls = notification_daemon.wait_notify(3)
    assert (calls[2].summary, calls[2].body) == ("a\ufffdb", "\ufffd")
    # A call cut short there would have been the valid call before it.
    assert relay_raw(app, '{"command":"desktop_notify","args":{"notice":["room-4","",""]}}\\ud83d}') == (
        "999 0 invalid call: the message is not JSON or nests too deeply")
    # What is not JSON for another reason is still refused.
    assert relay_raw(app, '{"command":"desktop_notify",') == (
        "999 0 invalid call: the message is not JSON or nests too deeply")
    assert len(notification_daemon.notify_calls()) == 3


def relay_raw(app: Instance, call_source: str) -> str:
    """Hands the bridge's relay a call the way the page's invoke function
    does, as call 999 with `call_source` (JavaScript string literal text) as
    its JSON; answers the relay's raw reply."""
    return app.page.eval("""
        return await new Promise((resolve) => {
            document.addEventListener('platform-ipc-reply', (event) => {
                if (event.detail.startsWith('999 '))
                    resolve(event.detail);
            });
            document.dispatchEvent(new CustomEvent('platform-ipc-call', {detail: '999 ' + '%s'}));
        });""" % call_source)


def test_a_bare_executable_is_unsupported_and_posts_nothing(qb, notification_daemon, desktop, artifacts, server,
                                                            x, tmp_path):
    bare = tmp_path / "quillaberg"
    shutil.copy(APP, bare)
    since = server.reports.mark()
    process = Process([str(bare)], desktop.env(), artifacts, "bare-executable", executable=str(bare))
    qb.processes.append(process)
    app = Instance(desktop, server, x, process, TITLE)
    app.wait_load("http://localhost:3000/", since=since)
    assert call(app.page, "desktop_notification_permission") == {"ok": True, "value": "unsupported"}
    assert call(app.page, "desktop_request_notification_permission") == {"ok": True, "value": "unsupported"}
    assert notify(app.page, "room-1") == {"ok": False, "error": BUNDLE_ONLY}
    assert notification_daemon.notify_calls() == []
    assert "알림을 준비하지 못했다: " + BUNDLE_ONLY + "\n" in process.stderr()
