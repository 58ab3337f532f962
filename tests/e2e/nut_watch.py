#!/usr/bin/python3
'''The tray program watching a UPS on a NUT server: a port mapped to
nut://127.0.0.1:<port>/ups, served by Debian's upsd with NUT's dummy-ups
driver. Logged in as a secondary with the password from the user's own
file; receiving, then buffer mode with one ScheduleShutdown after the
configured delay, a cancel when mains returns, the lost link within 10 s of
upsd stopping, a login again when it returns, and "OB LB" from it powering
off at once.'''

import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'nut'))
# pylint: disable=wrong-import-position
from dummy_ups_server import NutServer  # noqa: E402
from harness import (TIP_BUFFER_MODE, TIP_NO_CONNECTION, TIP_RECEIVING, check,  # noqa: E402
                     run, wait_for)


def methods(s):
    return [c['method'] for c in s.logind_calls()]


def scenario(s):
    if os.geteuid() != 0:
        print('SKIPPED: upsd and dummy-ups are started as root')
        return
    s.start_x()
    s.start_buses()
    s.start_shutdown_mocks()
    s.start_trayer()

    # Its own folder: the daemons run as the nut user, which cannot enter the
    # session's private one.
    server = NutServer(tempfile.mkdtemp(prefix='veltora-e2e-nut.'))
    try:
        server.start('OL')
        with open(s.hive, 'w', encoding='utf-8') as f:
            f.write('Windows Registry Editor Version 5.00\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n'
                    '"ComPort"="COM9"\n'
                    '"Shutdown Time"=dword:0000003c\n'
                    '"Shutdown Stop"=dword:00000001\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n'
                    f'"COM9"="{server.url.replace("nut://", "nut://veltora@")}"\n')
        # The desktop user's own password file, where the program looks.
        folder = os.path.join(s.work, 'config', 'veltora')
        os.makedirs(folder, exist_ok=True)
        with open(os.open(os.path.join(folder, 'nut.password'), os.O_WRONLY | os.O_CREAT, 0o600),
                  'w', encoding='ascii') as f:
            f.write('secondary-pw\n')
        s.start_veltora()
        at = s.wait_state([f'tip {TIP_RECEIVING}'])
        wait_for(lambda: server.clients() == ['127.0.0.1'], 'the login as a secondary')
        s.screenshot('receiving')

        server.set_status('OB DISCHRG')
        at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
        wait_for(lambda: methods(s), 'the shutdown request')
        calls = s.logind_calls()
        check(methods(s) == ['ScheduleShutdown'], f'logind saw {calls}')
        check(abs(calls[0]['args'][1] / 1e6 - time.time() - 60) < 10, f'not in 60 s: {calls}')
        s.screenshot('buffer-mode')

        server.set_status('OL CHRG')
        at = s.wait_state([f'tip {TIP_RECEIVING}'], at)
        wait_for(lambda: len(methods(s)) == 2, 'the cancel')
        check(methods(s) == ['ScheduleShutdown', 'CancelScheduledShutdown'],
              f'logind saw {s.logind_calls()}')

        # upsd goes: no telegrams, so the watchdog shows the lost link.
        server.stop_upsd()
        at = s.wait_state([f'tip {TIP_NO_CONNECTION}'], at, timeout=10)
        s.screenshot('lost-link')

        # It comes back with a low battery: the server side is shutting down,
        # and this machine goes at once, logged in again meanwhile.
        server.set_status('OB LB')
        server.start_upsd()
        at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
        wait_for(lambda: len(methods(s)) == 3, 'the shutdown request for OB LB')
        calls = s.logind_calls()
        check(methods(s)[2] == 'ScheduleShutdown', f'logind saw {calls}')
        check(abs(calls[2]['args'][1] / 1e6 - time.time()) < 5, f'not at once: {calls}')
        wait_for(lambda: server.clients() == ['127.0.0.1'], 'the login after the restart')
        s.check_running()
    finally:
        server.stop()
        for name in ('upsd.log', 'dummy-ups.log'):
            path = os.path.join(server.folder, name)
            if os.path.exists(path):
                shutil.copy(path, os.path.join(s.work, 'nut-' + name))
        shutil.rmtree(server.folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(run(scenario))
