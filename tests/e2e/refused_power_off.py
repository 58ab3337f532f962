#!/usr/bin/python3
'''logind refuses the power-off (AccessDenied) while veltora runs without a
tray: one critical notification says so and why, though the request is made
again with each telegram; when logind accepts again, the notification of the
scheduled power-off replaces it, with the clock time and no relative time
that would go stale. A build run where it was built shows its own icon file
in the notification.'''

import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import BATTERY, check, run, wait_for  # noqa: E402
from no_tray import start_without_tray  # noqa: E402

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
ACCESS_DENIED = 'org.freedesktop.DBus.Error.AccessDenied'


def logind_mock(s):
    return s.bus(system=True).get_object('org.freedesktop.login1', '/org/freedesktop/login1')


def scheduled(s):
    return [c for c in s.logind_calls() if c['method'] == 'ScheduleShutdown']


def check_icon(call):
    icon = call['args'][2]
    check(icon.startswith('file://'), f'the notification\'s icon is {icon!r}')
    path = urllib.parse.unquote(icon[len('file://'):])
    check(os.path.isfile(path), f'the notification\'s icon {path} is no file')


def scenario(s):
    s.start_desktop_with_ups()
    # A desktop where veltora is not installed: no icon theme has its icon.
    s.env['XDG_DATA_HOME'] = os.path.join(s.work, 'share')
    s.env['XDG_DATA_DIRS'] = os.path.join(s.work, 'share-system')
    logind_mock(s).FailWith('ScheduleShutdown', ACCESS_DENIED, 'Permission denied',
                            dbus_interface=MOCK_IFACE)
    start_without_tray(s, 0)

    # Each battery telegram asks again; the desktop hears of it once.
    for count in range(1, 6):
        s.send(BATTERY)
        wait_for(lambda n=count: len(scheduled(s)) >= n, f'power-off request {count}')
        time.sleep(0.3)
    wait_for(s.notify_calls, 'the notification of the refusal')
    time.sleep(1)
    notes = s.notify_calls()
    check(len(notes) == 1, f'{len(notes)} notifications for one refusal: {notes}')
    _, replaces, _, summary, body, _, hints, timeout = notes[0]['args']
    check(replaces == 0, f'the first notification replaces {replaces}')
    check(hints.get('urgency') == {'byte': 2}, f'not critical: {hints}')
    check('verweigert' in body and 'refused' in body and 'Permission denied' in body,
          f'the body does not say it was refused and why: {body!r} ({summary!r})')
    check(timeout == 0, f'the notification expires after {timeout} ms')
    check_icon(notes[0])

    # logind accepts again: the next telegram's request is scheduled, and its
    # notification takes the refusal's place.
    logind_mock(s).FailWith('ScheduleShutdown', '', '', dbus_interface=MOCK_IFACE)
    requests = len(scheduled(s))
    s.send(BATTERY)
    wait_for(lambda: len(scheduled(s)) > requests, 'the accepted request')
    wait_for(lambda: len(s.notify_calls()) == 2, 'the notification of the power-off')
    notice = s.notify_calls()[1]
    check(notice['args'][1] == notes[0]['result'],
          f'it replaces {notice["args"][1]}, not the refusal {notes[0]["result"]}')
    body = notice['args'][4]
    check('Herunterfahren um' in body and 'Shutdown at' in body, f'body {body!r}')
    check('(in ' not in body, f'a relative time that goes stale: {body!r}')
    check_icon(notice)
    s.check_running()


if __name__ == '__main__':
    sys.exit(run(scenario))
