#!/usr/bin/python3
'''veltora's memory does not grow with the number of tray icon changes.

The real program runs on a real tray host (XEmbed through trayer, or a
StatusNotifierItem host that reads the icon after each change), against
churn_peer, which plays the UPS, logind and the notification service and
answers each shutdown call with the next telegram: every telegram changes
the icon, and every cycle schedules and cancels a power-off.

The cycles come in batches of N, with a pause of a millisecond before each
telegram so that the event loop idles and draws or hands out each picture as
it would between real telegrams. After a warm-up batch the resident set is
read after one batch and after four. A cost per change shows as growth over
the last three batches about three times that over the first; the test fails
when the later growth is past both the earlier one and the few MiB a
settling heap may still take. No absolute size is asserted.'''

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import HERE, PYTHON, Failure, Session, check, wait_for  # noqa: E402

CYCLES = 1000             # N battery/mains cycles a batch, two icon changes each
PAUSE_MS = 1              # before each telegram: the loop idles and draws each picture
SETTLING_KIB = 4 * 1024   # growth a settling heap may still show: ~700 bytes a change


def rss_kib(pid):
    with open(f'/proc/{pid}/status', encoding='ascii') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise Failure(f'no VmRSS for {pid}')


class Peer:
    def __init__(self, s, program):
        # The peer writes the telegrams to the UPS side of the pty.
        self.proc = s.spawn('churn-peer', [program, str(s.master)], stdout=subprocess.PIPE,
                            stdin=subprocess.PIPE, pass_fds=(s.master,))
        check(self.proc.stdout.readline().strip() == b'ready',
              'churn_peer did not start:\n' + s.log_of('churn-peer'))

    def run(self, cycles, pause_ms=PAUSE_MS):
        self.proc.stdin.write(f'run {cycles} {pause_ms}\n'.encode())
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().decode().strip()
        check(line == f'done {cycles}', f'churn_peer: "{line}"')


def scenario(s, args):
    s.start_x()
    s.start_buses()
    if args.host == 'xembed':
        s.start_trayer()
    else:
        host = s.spawn('sni-host', [PYTHON, os.path.join(HERE, 'sni_host.py'),
                                    '--counts', os.path.join(s.work, 'sni.counts')])
        bus = s.bus()

        def up():
            check(host.poll() is None, 'the host ended:\n' + s.log_of('sni-host'))
            return bus.name_has_owner('org.kde.StatusNotifierWatcher')
        wait_for(up, 'the StatusNotifierItem host')
    s.open_ups()
    s.write_hive(delay=300, stop=1)
    peer = Peer(s, args.peer)
    s.start_veltora('--dry-run')
    s.wait_state(['tip Warte auf Verbindung'], timeout=120)

    started = time.monotonic()
    peer.run(CYCLES)  # warm-up
    s.check_running()
    pid = s.veltora_proc.pid
    base = rss_kib(pid)
    peer.run(CYCLES)
    after_n = rss_kib(pid)
    for _ in range(3):
        peer.run(CYCLES)
    after_4n = rss_kib(pid)
    s.check_running()
    changes = 2 * 5 * CYCLES
    earlier, later = after_n - base, after_4n - after_n
    print(f'{args.host}: {changes} icon changes in {time.monotonic() - started:.1f} s; RSS '
          f'{base} KiB, +{earlier} KiB over {2 * CYCLES} changes, +{later} KiB over the next '
          f'{6 * CYCLES}')
    check(later <= max(SETTLING_KIB, earlier),
          f'RSS grows with the icon changes: +{earlier} KiB over the first {2 * CYCLES}, '
          f'+{later} KiB over the next {6 * CYCLES} ({later / (6 * CYCLES) * 1024:.0f} bytes a change)')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--veltora', required=True)
    parser.add_argument('--peer', required=True, help='churn_peer')
    parser.add_argument('--host', choices=('xembed', 'sni'), required=True)
    parser.add_argument('--artifacts', required=True)
    args = parser.parse_args()
    args.upssim = None
    try:
        with Session(args) as s:
            scenario(s, args)
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        print(f'logs: {os.path.join(args.artifacts, "logs")}', file=sys.stderr)
        return 1
    print('PASSED')
    return 0


if __name__ == '__main__':
    sys.exit(main())
