"""Closing the window only hides it: the process, the page and its state stay."""

import pytest

from harness.app import BUS_NAME
from harness.procs import holds_for


def close_button(app):
    app.request_close()


def ctrl_w(app):
    app.key("ctrl+w")


@pytest.mark.parametrize("close", [close_button, ctrl_w], ids=["close-button", "ctrl+w"])
def test_closing_hides_and_showing_again_continues_the_page(qb, desktop, close):
    app = qb.launch()
    app.wait_visible()
    page = app.navigate("http://localhost:3000/chats/1")
    page.eval("""
        document.querySelector('form.compose input').value = '쓰다 만 메시지';
        window.__kept = 'state';
        return null;""")
    since = qb.server.reports.mark()

    close(app)
    app.wait_hidden()
    assert holds_for(app.process.running, 0.5), f"the process ended: {app.process.stderr()!r}"
    assert desktop.name_owner_pid(BUS_NAME) == app.process.pid
    # The hidden page is still alive and scriptable.
    assert page.eval("return window.__kept") == "state"

    assert qb.second().returncode == 0
    app.wait_visible()
    assert page.eval("return [window.__kept, document.querySelector('form.compose input').value, location.href]") == [
        "state", "쓰다 만 메시지", "http://localhost:3000/chats/1"]
    assert [r for r in qb.server.reports.all(since) if r["type"] == "load"] == [], "the page was reloaded"


def test_closing_twice_and_reopening(qb):
    app = qb.launch()
    for _ in range(2):
        app.wait_visible()
        app.request_close()
        app.wait_hidden()
        assert qb.second().returncode == 0
    app.wait_visible()
    assert app.process.running()


def test_ctrl_w_in_a_text_field_still_hides(qb):
    app = qb.launch()
    app.wait_visible()
    page = app.navigate("http://localhost:3000/chats/2")
    app.click_to_focus("form.compose input")
    assert page.eval("return document.activeElement.tagName") == "INPUT"
    app.key("ctrl+w")
    app.wait_hidden()
    assert app.process.running()
