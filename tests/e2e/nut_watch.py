#!/usr/bin/python3
'''The tray program watching a UPS on a NUT server: a port mapped to
nut://127.0.0.1:<port>/ups, served by Debian's upsd with NUT's dummy-ups
driver. Receiving, then buffer mode with one ScheduleShutdown, a cancel when
mains returns, the lost link within 10 s of upsd stopping, and "OB LB" from
a restarted server counting as battery.'''

import os
import shutil
import sys
import tempfile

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
                    f'"COM9"="{server.url}"\n')
        s.start_veltora()
        at = s.wait_state([f'tip {TIP_RECEIVING}'])
        s.screenshot('receiving')

        server.set_status('OB DISCHRG')
        at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
        wait_for(lambda: methods(s), 'the shutdown request')
        calls = s.logind_calls()
        check(methods(s) == ['ScheduleShutdown'], f'logind saw {calls}')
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

        # It comes back with a low battery: the server side is shutting down.
        server.set_status('OB LB')
        server.start_upsd()
        at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
        wait_for(lambda: len(methods(s)) == 3, 'the shutdown request for OB LB')
        check(methods(s)[2] == 'ScheduleShutdown', f'logind saw {s.logind_calls()}')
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
