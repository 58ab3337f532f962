#!/usr/bin/python3
'''veltora --demo: it starts the UPS simulator, follows its telegrams
whatever port is stored, asks only for dry-run shutdowns, leaves the stored
settings alone (it keeps its own, and needs no settings folder), says
nothing but its one line, and when it ends takes the simulator with it but
leaves a pending shutdown pending.'''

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
    check_only_the_demo_line(s)

    # A source build: no settings folder at all. The demo needs none, says
    # nothing about it, and leaves nothing behind.
    missing = os.path.join(s.work, 'etc-veltora')
    veltora = s.spawn('veltora-fresh', [s.veltora, '--demo'],
                      env={**s.veltora_env(), 'VELTORA_UPSSIM': s.upssim,
                           'VELTORA_HIVE': os.path.join(missing, 'veltora.reg')})
    s.veltora_proc = veltora
    at = s.wait_state([f'tip {TIP_RECEIVING}'], at)
    veltora.send_signal(signal.SIGTERM)
    veltora.wait(30)
    s.veltora_proc = None
    check_only_the_demo_line(s, 'veltora-fresh')
    check(not os.path.exists(missing), 'the demo made the settings folder')
    check(not [e for e in os.listdir(s.runtime) if e.startswith('veltora-demo')],
          f'the demo left its settings behind: {os.listdir(s.runtime)}')


def check_only_the_demo_line(s, name='veltora'):
    # The simulator shares the stream and says its own lines.
    lines = [line for line in s.log_of(name).splitlines() if line.startswith('veltora:')]
    check(len(lines) == 1 and lines[0].startswith('veltora: demo UPS on '),
          f'the demo said more than its line: {lines}')


if __name__ == '__main__':
    sys.exit(run(scenario))
