#!/usr/bin/python3
'''veltora --demo: it starts the UPS simulator, follows its telegrams
whatever port is stored, asks only for dry-run shutdowns, leaves the stored
settings alone, and when it ends takes the simulator with it but leaves a
pending shutdown pending.'''

import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import (TIP_BUFFER_MODE, TIP_RECEIVING, Failure, check, run,  # noqa: E402
                     wait_for)


def scenario(s):
    check(s.upssim, 'the demo scenario needs --upssim')
    s.start_x()
    s.start_buses()
    s.start_shutdown_mocks()
    s.start_trayer()
    s.open_ups()
    # A stored port that could not be opened: the demo must not care.
    s.write_hive(port='COM7')
    with open(s.hive, 'rb') as f:
        stored = f.read()

    veltora = s.spawn('veltora', [s.veltora, '--demo'],
                      env={**s.veltora_env(), 'VELTORA_UPSSIM': s.upssim})
    s.veltora_proc = veltora
    announced = wait_for(lambda: re.search(r'demo UPS on (\S+) \(kill -USR1 (\d+)',
                                           s.log_of('veltora')), 'the demo line on stderr')
    simulator = int(announced.group(2))
    at = s.wait_state([f'tip {TIP_RECEIVING}'])

    os.kill(simulator, signal.SIGUSR1)
    at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
    wait_for(lambda: s.logind_calls(), 'the shutdown request')
    calls = s.logind_calls()
    check(calls[0]['method'] == 'ScheduleShutdown' and calls[0]['args'][0] == 'dry-poweroff',
          f'the demo asked for {calls}')

    os.kill(simulator, signal.SIGUSR2)
    at = s.wait_state([f'tip {TIP_RECEIVING}'], at)
    wait_for(lambda: len(s.logind_calls()) == 2, 'the cancel')

    # Ending the program leaves a pending shutdown pending.
    os.kill(simulator, signal.SIGUSR1)
    at = s.wait_state([f'tip {TIP_BUFFER_MODE}'], at)
    wait_for(lambda: len(s.logind_calls()) == 3, 'the second shutdown request')
    veltora.send_signal(signal.SIGTERM)
    try:
        veltora.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure('veltora --demo did not end on SIGTERM') from None
    s.veltora_proc = None
    check(veltora.returncode == 0, f'exit status {veltora.returncode}')
    check(not os.path.exists(f'/proc/{simulator}'), 'the simulator outlived veltora')
    check([c['method'] for c in s.logind_calls()] ==
          ['ScheduleShutdown', 'CancelScheduledShutdown', 'ScheduleShutdown'],
          f'logind saw {s.logind_calls()}')
    with open(s.hive, 'rb') as f:
        check(f.read() == stored, 'the demo changed the stored settings')


if __name__ == '__main__':
    sys.exit(run(scenario))
