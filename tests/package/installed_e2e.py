#!/usr/bin/python3
'''The installed programs together: veltora-upssim from the package drives
the package's veltora --dry-run through mains, battery and mains on its
pseudo-terminal, mapped to COM1 in the settings file; logind (mocked on a
private bus) sees one scheduled power-off and one cancel. Then veltora
--demo finds the simulator beside itself, with no help from the environment.

Run by scripts/test.d/30-package.sh after installing the package:
  installed_e2e.py --veltora /usr/bin/veltora --upssim /usr/bin/veltora-upssim \\
                   --artifacts DIR'''

import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
# pylint: disable=wrong-import-position
from harness import (ICON_BATTERY, ICON_BATTERY_PULSE, ICON_OK, ICON_OK_PULSE,  # noqa: E402
                     TIP_BUFFER_MODE, TIP_RECEIVING, Failure, check, run, wait_for)


def methods(s):
    return [c['method'] for c in s.logind_calls()]


def end(s, proc, what):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure(f'{what} did not end on SIGTERM') from None
    check(proc.returncode == 0, f'{what}: exit status {proc.returncode}')


def scenario(s):
    check(s.upssim, 'this scenario needs --upssim')
    s.start_x()
    s.start_buses()
    s.start_shutdown_mocks()
    s.start_trayer()

    simulator = s.spawn('upssim', [s.upssim, '--interval', '250ms'], stdout=subprocess.PIPE)
    s.pty_path = simulator.stdout.readline().decode().strip()
    check(s.pty_path.startswith('/dev/pts/'),
          f'the simulator printed {s.pty_path!r}:\n' + s.log_of('upssim'))
    s.write_hive(port='COM1', delay=30, stop=1)

    s.start_veltora('--dry-run')
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'tip {TIP_RECEIVING}', f'icon {ICON_OK}'])
    check(methods(s) == [], f'logind saw {s.logind_calls()} while on mains')

    simulator.send_signal(signal.SIGUSR1)
    at = s.wait_state([f'tip {TIP_BUFFER_MODE}', f'icon {ICON_BATTERY}'], at)
    wait_for(lambda: methods(s), 'the scheduled power-off')
    # More battery telegrams ask for nothing more.
    at = s.wait_state([f'icon {ICON_BATTERY_PULSE}', f'icon {ICON_BATTERY}'] * 3, at)
    calls = s.logind_calls()
    check(methods(s) == ['ScheduleShutdown'], f'logind saw {calls}')
    check(calls[0]['args'][0] == 'dry-poweroff', f'a {calls[0]["args"][0]} was scheduled')
    s.screenshot('installed-battery')

    simulator.send_signal(signal.SIGUSR2)
    at = s.wait_state([f'tip {TIP_RECEIVING}', f'icon {ICON_OK}'], at)
    wait_for(lambda: len(methods(s)) >= 2, 'the cancel')
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'icon {ICON_OK}'] * 3, at)
    check(methods(s) == ['ScheduleShutdown', 'CancelScheduledShutdown'],
          f'logind saw {s.logind_calls()}')

    end(s, s.veltora_proc, 'veltora --dry-run')
    s.veltora_proc = None
    end(s, simulator, 'veltora-upssim')
    log = s.log_of('upssim')
    check('battery (SIGUSR1)' in log and 'mains (SIGUSR2)' in log, f'simulator log:\n{log}')

    # The demo finds the installed simulator beside the program.
    env = s.veltora_env(os.path.join(s.work, 'demo-state.log'))
    demo = s.spawn('demo', [s.veltora, '--demo'], env=env)
    s.veltora_proc = demo
    s.state_log = env['VELTORA_STATE_LOG']
    announced = wait_for(lambda: re.search(r'demo UPS on (\S+) \(kill -USR1 (\d+)',
                                           s.log_of('demo')), 'the demo line on stderr')
    demo_simulator = int(announced.group(2))
    s.wait_state([f'tip {TIP_RECEIVING}'])
    end(s, demo, 'veltora --demo')
    s.veltora_proc = None
    wait_for(lambda: not os.path.exists(f'/proc/{demo_simulator}'), 'the demo simulator to end')


if __name__ == '__main__':
    sys.exit(run(scenario))
