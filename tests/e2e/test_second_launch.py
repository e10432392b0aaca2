"""Single instance: a second launch hands over to the running one and ends."""

import pytest

from harness import procs
from harness.app import BUS_NAME, TITLE
from harness.procs import holds_for, wait_until


def focused_on(app) -> bool:
    x = app.x
    try:
        return x.toplevel_of(x.focused_window()) == app.window()
    except (RuntimeError, ValueError, IndexError):
        return False


def test_second_launch_shows_the_hidden_window_with_its_page(qb):
    app = qb.launch("--autostart")
    page = app.page
    page.eval("window.__mark = 'same document'; return null;")
    since = qb.server.reports.mark()

    second = qb.second()
    assert second.returncode == 0
    app.wait_visible()
    wait_until(lambda: focused_on(app), timeout=10, what="the window to have the keyboard focus")
    # The page was not reloaded: the same document answers.
    assert page.eval("return window.__mark") == "same document"
    assert [r for r in qb.server.reports.all(since) if r["type"] == "load"] == []
    assert app.process.running()


def test_second_launch_brings_a_visible_window_forward(qb):
    app = qb.launch()
    app.wait_visible()
    second = qb.second()
    assert second.returncode == 0
    app.wait_visible()
    wait_until(lambda: focused_on(app), timeout=10, what="the window to have the keyboard focus")
    assert len(qb.x.windows(TITLE)) == 1


@pytest.mark.parametrize("args", [
    ("--autostart",),
    ("-Embedding",),
    ("--autostart", "-Embedding"),
    ("-Embedding", "--autostart"),
    ("other", "-Embedding"),
])
def test_second_launch_by_the_login_launcher_changes_nothing(qb, args):
    app = qb.launch("--autostart")
    since = qb.server.reports.mark()
    second = qb.second(*args)
    assert second.returncode == 0
    # Nothing to wait for: watch for a while that nothing happens.
    assert holds_for(lambda: not app.visible(), 1.0), "the window was shown"
    assert [r for r in qb.server.reports.all(since) if r["type"] == "load"] == []
    assert app.process.running()


@pytest.mark.parametrize("args", [("--AUTOSTART",), ("--autostart=1",), ("-embedding",), ("file.txt",)])
def test_second_launch_with_other_arguments_shows_the_window(qb, args):
    app = qb.launch("-Embedding")
    assert qb.second(*args).returncode == 0
    app.wait_visible()


def test_second_launch_skips_its_program_path(qb):
    app = qb.launch("--autostart")
    assert qb.second(argv0="-Embedding").returncode == 0
    app.wait_visible()


def test_second_launch_from_another_working_directory(qb, tmp_path):
    app = qb.launch("--autostart")
    assert qb.second(cwd=str(tmp_path)).returncode == 0
    app.wait_visible()


def test_many_launches_at_once_leave_exactly_one_instance(qb, desktop):
    since = qb.server.reports.mark()
    processes = [qb.start(name="racer") for _ in range(8)]
    wait_until(lambda: sum(p.running() for p in processes) <= 1, timeout=60,
               what="all but one of the simultaneous launches to end")
    running = [p for p in processes if p.running()]
    ended = [p for p in processes if not p.running()]
    assert len(running) == 1, [p.returncode for p in processes]
    assert [p.returncode for p in ended] == [0] * 7, [p.stderr() for p in ended]
    survivor = running[0]
    assert desktop.name_owner_pid(BUS_NAME) == survivor.pid
    loads = wait_until(lambda: [r for r in qb.server.reports.all(since) if r["type"] == "load"], timeout=30,
                       what="the survivor's page")
    # Once every ended launch's processes (its web process too) are gone,
    # none of them can load a page any more.
    wait_until(lambda: not any(procs.group_alive(p.pid) for p in ended), timeout=30,
               what="the ended launches' processes to be gone")
    assert len([r for r in qb.server.reports.all(since) if r["type"] == "load"]) == len(loads) == 1
    assert len(qb.x.windows(TITLE)) == 1


def test_many_second_launches_at_once_all_end_with_zero(qb):
    app = qb.launch("--autostart")
    processes = [qb.start("--autostart", name="second") for _ in range(8)]
    for process in processes:
        assert process.wait(30) == 0, process.stderr()
    assert app.process.running()
    # No window shows, neither the running instance's nor one of a second process.
    assert holds_for(lambda: not any((g := qb.x.geometry(w)) is not None and g.viewable
                                     for w in qb.x.windows(TITLE)), 0.5)
