"""Notifications through the notification servers users run, from Debian:
the page posts, a real server draws the bubble on the test display, the test
clicks what that server shows for the notification's own action as a user
would, and the page opens the conversation.

xfce4-notifyd shows the "default" action as a button, and only when it has a
label; GNOME's notification-daemon takes a click on the bubble as "default",
dunst a middle click. All of them show the application's icon. The dbusmock tests in
test_notifications.py cover what only a mock can do (late replies,
impostors, stalls).
"""

from __future__ import annotations

import json
import subprocess

import pytest

from harness import bridge
from harness.app import APP
from harness.notification_servers import (DUNST, GNOME, XFCE, RealNotificationServer, action_button,
                                          dominant_colour, file_picture, pixels_near, window_picture)
from harness.procs import wait_until

ICON = APP.parent.parent / "Resources" / "icons" / "128x128.png"


def notify(page, conversation_id, title, body):
    notice = json.dumps({"conversationId": conversation_id, "title": title, "body": body})
    return bridge.call(page, "desktop_notify", "{notice: %s}" % notice, timeout=15.0)


def opened(page) -> list[str]:
    return [entry["id"] for entry in page.eval("return window.__openedChats || [];")]


@pytest.fixture
def real_server(request, desktop, x, artifacts):
    server = RealNotificationServer(desktop, x, request.param, artifacts / f"{request.param.short_name}.log")
    server.start()
    yield server
    server.stop()


def icon_colour():
    """The colour that most of the application's icon is painted in."""
    picture = file_picture(ICON)
    return dominant_colour(picture, ignore=(255, 255, 255))


def shows_the_icon(bubble_picture, colour) -> bool:
    # A bubble shows the icon at 32 pixels or more: at least a few hundred
    # pixels of its colour, which no server paints on its own.
    return pixels_near(bubble_picture, colour) >= 200


def save(x, window: int, path) -> None:
    subprocess.run(["import", "-window", str(window), str(path)], env=x.env, check=True, timeout=30)


def click_target(server: RealNotificationServer, bubble: int, picture) -> tuple[int, int]:
    """Where a user clicks to run the notification's own action."""
    geometry = server.x.geometry(bubble)
    if server.server.on_action_button:
        button = action_button(picture)
        assert button is not None, f"{server.server.short_name} shows no button for the notification's own action"
        # The button is the last row, below the icon and the texts.
        assert button.top > picture.height // 2, button
        return geometry.x + button.centre[0], geometry.y + button.centre[1]
    # The bubble itself, away from a close button in its top right corner.
    return geometry.x + geometry.width // 3, geometry.y + geometry.height // 2


@pytest.mark.parametrize("real_server", [XFCE, GNOME, DUNST], ids=lambda server: server.short_name, indirect=True)
def test_a_click_on_what_the_server_shows_opens_the_chat(qb, real_server, artifacts):
    app = qb.launch()
    app.wait_visible()
    # Hidden, as when the user is elsewhere: the click brings it forward.
    app.request_close()
    app.wait_hidden()
    colour = icon_colour()
    name = real_server.server.short_name
    assert notify(app.page, "room-real", "새 메시지", "안녕하세요") == {"ok": True, "value": None}
    # The bubble closes by itself after some seconds: only what the click
    # needs comes before it.
    bubble = real_server.wait_bubble()
    picture = window_picture(real_server.x, bubble)
    save(real_server.x, bubble, artifacts / f"{name}-bubble.png")
    real_server.click(*click_target(real_server, bubble, picture))
    assert shows_the_icon(picture, colour), f"the bubble of {name} shows no application icon"
    app.wait_visible()
    assert wait_until(lambda: opened(app.page), timeout=20, what="the conversation opened in the page") == [
        "room-real"]
    wait_until(lambda: bubble not in real_server.bubbles(), timeout=10, what="the bubble to close")
