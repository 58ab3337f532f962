#!/usr/bin/python3
'''veltora in an XEmbed tray (trayer): the icon following the UPS link,
the pixels the icon window shows (also after an Expose), one shutdown
request for battery and its abort on mains, the menu by a real right click,
the double click, a second copy, and the exit item.'''

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from icon_pixels import IconWindow  # noqa: E402
from harness import (BATTERY, CMD_EXIT, CMD_SETTINGS, ICON_BATTERY, ICON_BATTERY_PULSE,  # noqa: E402
                     ICON_NO_LINK, ICON_OK, ICON_OK_PULSE, MAINS, TIP_BUFFER_MODE,
                     TIP_NO_CONNECTION, TIP_RECEIVING, TIP_WAITING, Failure, check, run,
                     wait_for)


def open_menu(s, after):
    x, y = s.tray_icon_centre()
    s.xdotool('mousemove', '--sync', str(x), str(y))
    # Pressing the right button does nothing until it is released.
    s.xdotool('mousedown', '3')
    time.sleep(1.0)
    s.check_running()
    check('menu' not in s.state()[after:], 'the menu opened on the press of the right button')
    s.xdotool('mouseup', '3')
    return s.wait_state(['menu'], after)


def scenario(s):
    s.start_desktop_with_ups()

    trayer = s.start_trayer()

    s.start_veltora('--dry-run')
    at = s.wait_state(['add 133', 'tip Veltora', 'park', f'tip {TIP_WAITING}'])
    time.sleep(0.5)  # let the first idle pass: the window must stay parked through it
    check(not s.settings_window_shown(), 'the settings window is on screen after start')
    s.screenshot('tray-waiting')
    # Qt paints each picture the first time the window shows it; these are
    # the pixels every later showing must give.
    icon = IconWindow(s.display)
    window = icon.wait()
    no_link = icon.settled(window)

    # One mains telegram: pulse, then receiving, then the link is lost.
    s.send(MAINS)
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'tip {TIP_RECEIVING}', f'icon {ICON_OK}'], at)
    receiving = icon.settled(window)
    check(not [line for line in s.state()[at:] if line.startswith('icon')],
          f'the icon changed while it was read: {s.state()[at:]}')
    s.screenshot('tray-receiving')
    at = s.wait_state([f'icon {ICON_NO_LINK}', f'tip {TIP_NO_CONNECTION}'], at, timeout=20)
    icon.shows(window, no_link, 'no link')

    # Battery: exactly one dry-run power-off, however many telegrams say so.
    s.send(BATTERY)
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'tip {TIP_BUFFER_MODE}', f'icon {ICON_BATTERY}'],
                      at)
    battery = icon.settled(window)
    check(len({no_link, receiving, battery}) == 3, 'two status pictures look the same')
    for _ in range(3):
        s.send(BATTERY)
        at = s.wait_state([f'icon {ICON_BATTERY_PULSE}', f'icon {ICON_BATTERY}'], at)
        icon.shows(window, battery, 'battery')
    calls = s.logind_calls()
    check([c['method'] for c in calls] == ['ScheduleShutdown'], f'logind saw {calls}')
    check(calls[0]['args'][0] == 'dry-poweroff', f'shutdown kind {calls[0]["args"]}')
    delay_us = calls[0]['args'][1] - int(time.time() * 1e6)
    check(0 < delay_us <= 30_000_000, f'shutdown {delay_us} us from now, 30 s configured')
    s.screenshot('tray-battery')

    # Mains again: the pending shutdown is cancelled.
    s.send(MAINS)
    at = s.wait_state([f'icon {ICON_BATTERY_PULSE}', f'tip {TIP_RECEIVING}', f'icon {ICON_OK}'],
                      at)
    icon.shows(window, receiving, 'receiving')
    wait_for(lambda: len(s.logind_calls()) == 2, 'the cancel')
    check([c['method'] for c in s.logind_calls()] ==
          ['ScheduleShutdown', 'CancelScheduledShutdown'], f'logind saw {s.logind_calls()}')

    # A single left click does nothing.
    x, y = s.tray_icon_centre()
    s.xdotool('mousemove', '--sync', str(x), str(y))
    s.xdotool('click', '1')
    time.sleep(1.0)
    check(not [line for line in s.state()[at:] if line.startswith(('command', 'menu'))],
          f'a single click did something: {s.state()[at:]}')

    # A real right click opens the menu; the second item is Settings.
    at = open_menu(s, at)
    time.sleep(0.5)
    s.screenshot('menu-open')
    s.xdotool('key', '--delay', '100', 'Down', 'Down', 'Return')
    at = s.wait_state([f'command {CMD_SETTINGS}', 'unpark'], at)
    wait_for(s.settings_window_shown, 'the settings window on screen')
    time.sleep(0.5)
    s.screenshot('settings-window')

    # A double click gives the Settings command as well.
    x, y = s.tray_icon_centre()
    s.xdotool('mousemove', '--sync', str(x), str(y))
    s.xdotool('click', '--repeat', '2', '--delay', '80', '1')
    at = s.wait_state([f'command {CMD_SETTINGS}', 'unpark'], at)

    # A second copy shows its box, ends when it is closed, and leaves the
    # first one alone.
    before = set(s.visible_windows('^veltora$'))
    second_log = os.path.join(s.work, 'second-state.log')
    second = s.start_veltora('--dry-run', name='second', state_log=second_log)
    box = wait_for(lambda: [w for w in s.visible_windows('^veltora$') if w not in before],
                   'the "already running" box')[0]
    time.sleep(0.5)
    s.screenshot('already-running')
    s.xdotool('windowfocus', '--sync', box)
    s.xdotool('key', 'Return')
    try:
        second.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure('the second copy did not end after its box was closed') from None
    check(second.returncode == 0, f'second copy: exit {second.returncode}')
    with open(second_log, encoding='utf-8') as f:
        check(f.read() == '', 'the second copy touched the tray')
    s.check_running()

    # The tray host goes and a new one comes: the icon docks again with the
    # picture it had, and the right click works as before.
    s.end(trayer)
    trayer = s.start_trayer()
    window = icon.wait()
    icon.shows(window, no_link, 'no link in the new tray')
    # Qt keeps its icon widget and gives it a new window: the first telegram
    # has its pictures painted there, the second one shows them again.
    for _ in range(2):
        s.send(MAINS)
        at = s.wait_state([f'icon {ICON_OK_PULSE}', f'tip {TIP_RECEIVING}', f'icon {ICON_OK}'], at)
        icon.shows(window, receiving, 'receiving in the new tray')
    s.screenshot('tray-after-host-restart')

    # The exit item is the menu's last: the icon goes and the program ends.
    at = open_menu(s, at)
    s.xdotool('key', '--delay', '100', 'Up', 'Return')
    try:
        s.veltora_proc.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure('veltora did not end after the exit item') from None
    check(s.veltora_proc.returncode == 0, f'exit status {s.veltora_proc.returncode}')
    s.veltora_proc = None
    s.wait_state([f'command {CMD_EXIT}', 'delete'], at)
    # Leaving does not touch a shutdown: no further logind calls.
    check(len(s.logind_calls()) == 2, f'logind saw {s.logind_calls()}')


if __name__ == '__main__':
    sys.exit(run(scenario))
