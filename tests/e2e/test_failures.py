"""Start-up failures and bad input on the command line."""

from harness.app import BUS_NAME
from harness.procs import holds_for

START_FAILED = "Quillaberg를 시작하지 못했다: "


def test_without_a_display_start_up_fails_with_101(qb, desktop):
    process = qb.start(env=qb.env(DISPLAY=None, WAYLAND_DISPLAY=None))
    assert process.wait(30) == 101
    lines = process.stderr().splitlines()
    assert any(line.startswith(START_FAILED) and len(line) > len(START_FAILED) for line in lines), lines
    assert desktop.name_owner(BUS_NAME) is None


def test_arguments_that_are_not_utf8_do_not_end_the_process(qb):
    app = qb.launch(b"\xff\xfe", b"--autostart\xff", b"-Embedding\xc3\x28")
    # None of them is a recognised argument: an ordinary launch.
    app.wait_visible()
    assert holds_for(app.process.running, 0.5)


def test_second_launch_with_arguments_that_are_not_utf8(qb):
    app = qb.launch("--autostart")
    second = qb.second(b"\xc3\x28", b"\x80--autostart")
    assert second.returncode == 0
    app.wait_visible()
    assert app.process.running()


def test_second_launch_with_invalid_bytes_and_a_recognised_argument(qb):
    app = qb.launch("--autostart")
    assert qb.second(b"\xff", "-Embedding", b"\xfe").returncode == 0
    assert holds_for(lambda: not app.visible(), 1.0)
    assert app.process.running()
