#!/usr/bin/python3
'''A second start while veltora runs, on a desktop without any tray (GNOME
without the AppIndicator extension): the plain start shows the "already
running" box, titled Veltora with the program's icon; with --demo it starts
no simulator first; "veltora --settings" has the running copy open its
settings window and ends; with no copy running it starts one that opens
its settings window.'''

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import Failure, check, run, wait_for  # noqa: E402
from no_tray import end_veltora, start_without_tray  # noqa: E402

ALREADY_RUNNING = 'Veltora wurde bereits gestartet'


def has_icon(s, window):
    out = subprocess.run(['xprop', '-id', window, '_NET_WM_ICON'], env=s.env, capture_output=True,
                         text=True, timeout=60).stdout
    return '_NET_WM_ICON(CARDINAL) =' in out


def box_of_second_start(s, name, *options, env=None):
    '''Starts a second copy, checks its box and closes it; returns its log.'''
    proc = s.spawn(name, [s.veltora, *options], env={**s.veltora_env(), **(env or {})})
    try:
        boxes = wait_for(lambda: s.visible_windows('^Veltora$'), f'the box of {name}', timeout=20)
    except Failure:
        raise Failure(f'no window titled "Veltora"; windows of the second start: '
                      f'{s.xdotool("search", "--onlyvisible", "--pid", str(proc.pid), "--name", ".", check_ok=False)!r}; '
                      f'titles: {[s.xdotool("getwindowname", w, check_ok=False) for w in s.visible_windows(".")]}'
                      ) from None
    s.screenshot(f'{name}-box')
    check(has_icon(s, boxes[0]), 'the box has no icon of its own')
    check(proc.poll() is None, f'{name} ended with the box up')
    s.end(proc)  # SIGTERM closes the box
    check(proc.returncode == 0, f'{name}: exit status {proc.returncode}')
    return s.log_of(name)


def scenario(s):
    s.start_desktop_with_ups()
    start_without_tray(s, 0)
    check(not s.settings_window_shown(), 'the settings window is on screen after start')

    box_of_second_start(s, 'second')
    if s.upssim:
        log = box_of_second_start(s, 'second-demo', '--demo', env={'VELTORA_UPSSIM': s.upssim})
        check('demo UPS on' not in log, f'the second --demo started its simulator:\n{log}')
    s.check_running()

    # --settings: the running copy opens its window; the asking one ends.
    asked = s.run_veltora('--settings')
    check(asked.returncode == 0, f'veltora --settings: exit {asked.returncode}, {asked.stderr!r}')
    wait_for(s.settings_window_shown, 'the running copy\'s settings window')
    s.screenshot('settings-asked')
    s.check_running()
    end_veltora(s)

    # No copy runs: --settings starts one that shows its settings window.
    proc = s.start_veltora('--dry-run', '--settings', name='settings-start')
    wait_for(s.settings_window_shown, 'the settings window of the new copy')
    check(proc.poll() is None, 'the copy started with --settings ended')
    s.end(proc)
    check(proc.returncode == 0, f'exit status {proc.returncode}')


if __name__ == '__main__':
    sys.exit(run(scenario))
