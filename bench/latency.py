'''Reaction latency: the time from the write of a battery telegram's last
byte to the pseudo-terminal until ScheduleShutdown reaches the mocked
logind. Both sides read CLOCK_MONOTONIC on this machine. Each run is a
battery telegram (a schedule) followed by a mains telegram (its cancel), so
every run starts from the same state.

The subjects run side by side, each on a pty of its own, and take their
turns run by run, so that whatever else the machine does falls on all of
them alike: the floor (floor_client: the tty layer plus one D-Bus call), the
floor making Veltora's calls (floor_client --same-calls: the property read,
then the wall message and the schedule back to back), the core alone
(bench_core_latency) and the desktop program (veltora under Xvfb with
trayer).'''

import json
import os
import statistics
import subprocess
import time

from world import BATTERY, MAINS, Failure, World, wait_for

SUBJECTS = ('floor', 'floor_calls', 'core', 'desktop')
# Arguments before the device, per subject.
OPTIONS = {'floor_calls': ['--same-calls']}


def summary(samples_ns):
    ms = sorted(s / 1e6 for s in samples_ns)

    def pct(p):
        return ms[min(len(ms) - 1, int(round(p / 100 * (len(ms) - 1))))]
    return {'runs': len(ms), 'p50_ms': pct(50), 'p99_ms': pct(99), 'mean_ms': statistics.fmean(ms),
            'min_ms': ms[0], 'max_ms': ms[-1]}


class TimingLog:
    '''Reads the mock's "schedule <ns>" and "cancel <ns>" lines in order.'''

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.offset = 0

    def next(self, what, timeout=15.0):
        def found():
            with open(self.path, encoding='ascii') as f:
                f.seek(self.offset)
                chunk = f.read()
            complete = chunk[:chunk.rfind('\n') + 1]
            self.offset += len(complete)
            self.lines += complete.splitlines()
            while self.lines:
                kind, ns = self.lines.pop(0).split()
                if kind == what:
                    return int(ns)
            return None
        return wait_for(found, f'{what} in {self.path}', timeout)


def start_helper(w, name, program, device):
    '''A bench helper that prints "ready" once its line is open.'''
    proc = w.spawn(name, [program] + OPTIONS.get(name, []) + [device], stdout=subprocess.PIPE,
                   stdin=subprocess.PIPE)
    if proc.stdout.readline().strip() != b'ready':
        raise Failure(f'{name} did not start:\n' + w.log_of(name))
    return proc


def measure_latency(args):
    chosen = {name: getattr(args, name) for name in SUBJECTS if getattr(args, name)}
    if not chosen:
        raise Failure('no subject: give --floor, --floor-calls, --core and/or --desktop')
    with World() as w:
        timing = w.path('logind-timing.log')
        open(timing, 'w', encoding='ascii').close()
        w.start_buses_and_mocks(timing)
        subjects = {}
        for name, program in chosen.items():
            master, _, device = w.open_pty()
            if name == 'desktop':
                w.start_x_and_tray()
                proc = w.start_veltora(program, 'veltora', device)
            else:
                proc = start_helper(w, name, program, device)
            subjects[name] = {'master': master, 'proc': proc, 'samples': []}
        log = TimingLog(timing)
        for run in range(args.runs + args.warmup):
            for name, s in subjects.items():
                # Read just before the write: after it, this process may lose
                # the CPU to the subject and stamp later than the arrival.
                sent = time.monotonic_ns()
                os.write(s['master'], BATTERY)
                arrived = log.next('schedule')
                if run >= args.warmup:
                    s['samples'].append(arrived - sent)
                os.write(s['master'], MAINS)
                log.next('cancel')
                if s['proc'].poll() is not None:
                    raise Failure(f'{name} ended:\n' + w.log_of('veltora' if name == 'desktop' else name))
        result = {'section': 'latency', 'subjects': {n: summary(s['samples']) for n, s in subjects.items()}}
        print(json.dumps(result))
        return result


def add_arguments(parser):
    parser.add_argument('--floor', help='floor_client')
    parser.add_argument('--floor-calls', help='floor_client, run with --same-calls')
    parser.add_argument('--core', help='bench_core_latency')
    parser.add_argument('--desktop', help='veltora')
    parser.add_argument('--runs', type=int, default=1000)
    parser.add_argument('--warmup', type=int, default=20)
    parser.add_argument('--out', required=True)
