#!/usr/bin/python3
'''veltora started before any tray: it guards the UPS all the same (a
battery telegram schedules the power-off and posts the notification), says
so in one line, and adds its icon when a tray appears: an XEmbed tray
(trayer) in one run, a StatusNotifierItem host in the next.'''

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import (BATTERY, CMD_SETTINGS, HERE, ICON_BATTERY_PULSE, MAINS,  # noqa: E402
                     TIP_BUFFER_MODE, TIP_NO_CONNECTION, Failure, check, run, wait_for)
from sni_tray import item_object, item_tooltip  # noqa: E402

NO_TRAY_LINE = 'veltora: no system tray yet'


def start_without_tray(s, runs_before):
    '''Starts veltora with no tray host and waits for its one line.'''
    s.start_veltora('--dry-run')
    wait_for(lambda: s.log_of('veltora').count(NO_TRAY_LINE) == runs_before + 1,
             'the line that there is no tray yet')


def battery_without_tray(s, shutdowns_before):
    '''A battery telegram while no icon exists schedules the power-off and
    posts the notification.'''
    notes_before = len(s.notify_calls())
    s.send(BATTERY)
    wait_for(lambda: len(s.logind_calls()) == shutdowns_before + 1, 'the power-off request')
    call = s.logind_calls()[-1]
    check(call['method'] == 'ScheduleShutdown' and call['args'][0] == 'dry-poweroff',
          f'logind saw {call}')
    wait_for(lambda: len(s.notify_calls()) > notes_before, 'the notification')
    s.check_running()


def end_veltora(s):
    s.veltora_proc.send_signal(signal.SIGTERM)
    try:
        s.veltora_proc.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure('veltora did not end on SIGTERM') from None
    check(s.veltora_proc.returncode == 0, f'exit status {s.veltora_proc.returncode}')
    s.veltora_proc = None


def added(s, after=0):
    return [line for line in s.state()[after:] if line.startswith('add ')]


def scenario(s):
    s.start_desktop_with_ups()

    # No tray at all: protection without an icon.
    start_without_tray(s, 0)
    battery_without_tray(s, 0)
    check(not added(s), f'an icon without a tray: {s.state()}')
    log = s.log_of('veltora')
    check(log.count('veltora:') == 1, f'more than one line on stderr:\n{log}')

    # An XEmbed tray comes: the icon docks, and the request made before
    # stays the only one.
    trayer = s.start_trayer()
    wait_for(lambda: added(s), 'the icon added to the new tray')
    x, y = s.tray_icon_centre()
    s.xdotool('mousemove', '--sync', str(x), str(y))
    s.xdotool('click', '--repeat', '2', '--delay', '80', '1')
    at = s.wait_state([f'command {CMD_SETTINGS}', 'unpark'])
    s.send(BATTERY)
    s.wait_state([f'icon {ICON_BATTERY_PULSE}'], at)
    check([c['method'] for c in s.logind_calls()] == ['ScheduleShutdown'],
          f'logind saw {s.logind_calls()}')
    s.screenshot('icon-after-late-tray')
    # Mains calls the power-off off, so the next run finds none pending: one
    # still pending from this run would stand in for the next run's request.
    s.send(MAINS)
    wait_for(lambda: s.logind_calls()[-1]['method'] == 'CancelScheduledShutdown',
             'the power-off called off on mains')
    end_veltora(s)
    s.end(trayer)

    # Again without a tray; then a StatusNotifierItem host comes, and the
    # icon goes over D-Bus although none was there at start.
    at = len(s.state())
    start_without_tray(s, 1)
    battery_without_tray(s, len(s.logind_calls()))
    s.start_mock('watcher', os.path.join(HERE, 'sni_watcher.py'), system=False)
    wait_for(lambda: added(s, at), 'the icon added for the new host')
    item, _ = item_object(s)
    wait_for(lambda: TIP_BUFFER_MODE in item_tooltip(item) or
             TIP_NO_CONNECTION in item_tooltip(item), 'the status tooltip on the item')
    end_veltora(s)


if __name__ == '__main__':
    sys.exit(run(scenario))
