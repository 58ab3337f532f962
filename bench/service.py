'''veltorad's idle cost beside Network UPS Tools' upsd and driver, in one run:
veltorad with its port open and no UPS, veltorad fed one mains telegram a
second, and NUT's dummy-ups driver with upsd (as root, private
configuration, loopback). CPU time from /proc/<pid>/stat, RSS summed over
each process group (NUT's daemons fork helpers that drop privileges).'''

import json
import os
import threading
import time

import report
from nut import nut_version, start_nut
from world import MAINS, Failure, World, proc_figures, wait_for

SUBJECTS = ('veltorad_no_ups', 'veltorad_telegrams_1s')
LABELS = {'veltorad_no_ups': 'veltorad, port open, no UPS',
          'veltorad_telegrams_1s': 'veltorad, a telegram every second',
          'nut': 'NUT upsd + dummy-ups driver'}
# From the issue that asked for the service: below NUT's pair in RSS, and at
# most 0.01 % CPU at one telegram a second.
CPU_GOAL_PERCENT = 0.01


def group_figures(pgid):
    '''CPU seconds and RSS (KiB) summed over the processes of a group.'''
    cpu, rss = 0.0, 0
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat', encoding='ascii') as f:
                if int(f.read().rsplit(')', 1)[1].split()[2]) != pgid:
                    continue
            c, _, r = proc_figures(int(entry))
        except (OSError, ValueError, IndexError):
            continue
        cpu += c
        rss += r
    return cpu, rss


def measure_service(args):
    with World() as w:
        # Its system bus: only a battery telegram would reach it.
        w.start_buses_and_mocks(w.path('logind-timing.log'))
        groups = {}
        masters = {}
        for name in SUBJECTS:
            master, _, device = w.open_pty()
            runtime = w.path(f'{name}-runtime')
            os.mkdir(runtime, 0o700)
            proc = w.spawn(name, [args.veltorad, '--dry-run'],
                           env={'VELTORA_HIVE': w.write_hive(f'{name}.reg', device),
                                'RUNTIME_DIRECTORY': runtime})
            wait_for(lambda name=name: 'opened' in w.log_of(name), f'{name} to open its port',
                     timeout=30, interval=0.05)
            groups[name] = proc.pid
            masters[name] = master
        start_nut(w)
        nut_groups = [p.pid for n, p in w.procs if n in ('dummy-ups', 'upsd')]

        stop = threading.Event()

        def ups():
            while not stop.wait(1.0):
                os.write(masters['veltorad_telegrams_1s'], MAINS)
        writer = threading.Thread(target=ups, daemon=True)
        writer.start()
        time.sleep(5)  # past start-up

        def figures():
            out = {n: group_figures(g) for n, g in groups.items()}
            nut = [group_figures(g) for g in nut_groups]
            out['nut'] = (sum(c for c, _ in nut), sum(r for _, r in nut))
            return out
        before = figures()
        start = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start
        after = figures()
        stop.set()
        writer.join()
        for name, proc in w.procs:
            if name in SUBJECTS and proc.poll() is not None:
                raise Failure(f'{name} ended:\n' + w.log_of(name))
        result = {'section': 'veltorad', 'seconds': round(elapsed, 1),
                  'nut_version': nut_version(), 'subjects': {}}
        for name, (cpu_after, rss_after) in after.items():
            cpu = cpu_after - before[name][0]
            result['subjects'][name] = {
                'cpu_s': round(cpu, 3), 'cpu_percent': round(100 * cpu / elapsed, 4),
                'rss_after_start_kib': before[name][1], 'rss_end_kib': rss_after}
        print(json.dumps(result))
        return result


def section(result):
    '''The report's lines.'''
    out = ['## Idle cost of `veltorad` beside NUT', '']
    if not result:
        return out + ['(not measured: `bench/run-all veltorad`)', '']
    version = result['nut_version'].replace('Network UPS Tools upsd', '').strip()
    out += [f'`veltorad --dry-run` twice and NUT {version} (dummy-ups driver and upsd, as root)',
            f'in the same run, for {result["seconds"]:.0f} s after a 5 s start-up; CPU time from',
            '/proc/<pid>/stat (user + system, in clock ticks of 10 ms), RSS summed over each',
            f'process group. {report.measured(result)}', '',
            '| Subject | CPU time | CPU share | RSS after start | RSS at end |',
            '|---|---|---|---|---|']
    subjects = result['subjects']
    for name, x in subjects.items():
        out.append(f'| {LABELS.get(name, name)} | {x["cpu_s"]:.2f} s | {x["cpu_percent"]:.4f} % | '
                   f'{x["rss_after_start_kib"] / 1024:.1f} MiB | {x["rss_end_kib"] / 1024:.1f} MiB |')
    busy = subjects.get('veltorad_telegrams_1s')
    nut = subjects.get('nut')
    if busy and nut:
        largest = max(x['rss_end_kib'] for n, x in subjects.items() if n != 'nut')
        out += ['', f'Goals: RSS below NUT\'s pair ({largest / 1024:.1f} MiB against '
                    f'{nut["rss_end_kib"] / 1024:.1f} MiB, {report.mark(largest < nut["rss_end_kib"])}); '
                    f'at most {CPU_GOAL_PERCENT:g} % CPU at one telegram a second '
                    f'({busy["cpu_percent"]:.4f} %, {report.mark(busy["cpu_percent"] <= CPU_GOAL_PERCENT)}).']
    return out + ['']


def add_arguments(parser):
    parser.add_argument('--veltorad', required=True)
    parser.add_argument('--seconds', type=float, default=600)
    parser.add_argument('--out', required=True)
