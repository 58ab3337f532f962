'''veltorad's idle cost beside Network UPS Tools' upsd and driver, in one run:
veltorad with its port open and no UPS, veltorad fed one mains telegram a
second, NUT's dummy-ups driver with upsd (as root, private configuration,
loopback), and the floor (bench/floor_idle.c: poll on the line and a 200 ms
timer, the least a program watching the line as veltorad once did can cost)
and the floor with a lazy pulse (poll only: the pulse ends at the next
wake-up, as veltorad's does) fed the same telegrams, each line at its own
moment of the second. CPU time from the scheduler's run time of every
thread (/proc/<pid>/task/*/schedstat, in ns), wake-ups from their voluntary
context switches, RSS; each summed over a process group (NUT's daemons fork
helpers that drop privileges).'''

import json
import os
import subprocess
import threading
import time

import report
from nut import nut_version, start_nut
from idle import run_ns
from world import Failure, World, feed_each_second, rss_kib, thread_switches, wait_for

SUBJECTS = ('veltorad_no_ups', 'veltorad_telegrams_1s')
LABELS = {'veltorad_no_ups': 'veltorad, port open, no UPS',
          'veltorad_telegrams_1s': 'veltorad, a telegram every second',
          'floor_telegrams_1s': 'Floor: poll + 200 ms timer (`floor_idle`), a telegram every second',
          'floor_lazy_telegrams_1s': 'Floor: poll, lazy pulse (`floor_idle --lazy-pulse`), a telegram every second',
          'nut': 'NUT upsd + dummy-ups driver'}
FLOORS = {'floor_telegrams_1s': [], 'floor_lazy_telegrams_1s': ['--lazy-pulse']}
FED = ('veltorad_telegrams_1s', *FLOORS)
# From the issue that asked for the service: below NUT's pair in RSS, and at
# most 0.01 % CPU at one telegram a second.
CPU_GOAL_PERCENT = 0.01


def group_figures(pgid):
    '''Run time (ns), voluntary switches and RSS (KiB) summed over the
    processes of a group.'''
    run, switches, rss = 0, 0, 0
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat', encoding='ascii') as f:
                if int(f.read().rsplit(')', 1)[1].split()[2]) != pgid:
                    continue
            pid = int(entry)
            run += run_ns(pid)
            switches += sum(thread_switches(pid).values())
            rss += rss_kib(pid)
        except (OSError, ValueError, IndexError):
            continue
    return run, switches, rss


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
        for name, options in FLOORS.items() if args.floor else ():
            master, _, device = w.open_pty()
            proc = w.spawn(name, [args.floor, *options, device], stdout=subprocess.PIPE)
            if proc.stdout.readline().strip() != b'ready':
                raise Failure('floor_idle did not start:\n' + w.log_of(name))
            groups[name] = proc.pid
            masters[name] = master
        start_nut(w)
        nut_groups = [p.pid for n, p in w.procs if n in ('dummy-ups', 'upsd')]

        stop = threading.Event()
        writer = feed_each_second([masters[n] for n in FED if n in masters], stop)
        time.sleep(5)  # past start-up

        def figures():
            out = {n: group_figures(g) for n, g in groups.items()}
            nut = [group_figures(g) for g in nut_groups]
            out['nut'] = tuple(sum(f[i] for f in nut) for i in range(3))
            return out
        before = figures()
        start = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start
        after = figures()
        stop.set()
        writer.join()
        for name, proc in w.procs:
            if name in groups and proc.poll() is not None:
                raise Failure(f'{name} ended:\n' + w.log_of(name))
        result = {'section': 'veltorad', 'seconds': round(elapsed, 1),
                  'nut_version': nut_version(), 'subjects': {}}
        for name, (run_after, switches_after, rss_after) in after.items():
            cpu = (run_after - before[name][0]) / 1e9
            wakeups = switches_after - before[name][1]
            result['subjects'][name] = {
                'cpu_s': round(cpu, 4), 'cpu_percent': round(100 * cpu / elapsed, 4),
                'switches_per_s': round(wakeups / elapsed, 2),
                'rss_after_start_kib': before[name][2], 'rss_end_kib': rss_after}
        print(json.dumps(result))
        return result


def per_wake_up(subject, result):
    '''CPU time per wake-up, in µs.'''
    wakeups = subject.get('switches_per_s', 0) * result['seconds']
    return 1e6 * subject['cpu_s'] / wakeups if wakeups else 0


def section(result):
    '''The report's lines.'''
    out = ['## Idle cost of `veltorad` beside NUT', '']
    if not result:
        return out + ['(not measured: `bench/run-all veltorad`)', '']
    version = result['nut_version'].replace('Network UPS Tools upsd', '').strip()
    floor = ' and the floors' if 'floor_telegrams_1s' in result['subjects'] else ''
    out += [f'`veltorad --dry-run` twice, NUT {version} (dummy-ups driver and upsd, as root){floor}',
            f'in the same run, for {result["seconds"]:.0f} s after a 5 s start-up; CPU time is the',
            'scheduler\'s run time of every thread, wake-ups their voluntary context switches,',
            'RSS summed over each process group. The fed lines get their telegram each at',
            'its own moment of the second, so each wake-up finds the machine idle, as a',
            f'UPS\'s telegram does. {report.measured(result)}', '',
            '| Subject | CPU time | CPU share | Wake-ups | RSS after start | RSS at end |',
            '|---|---|---|---|---|---|']
    subjects = result['subjects']
    for name, x in subjects.items():
        out.append(f'| {LABELS.get(name, name)} | {x["cpu_s"]:.3f} s | {x["cpu_percent"]:.4f} % | '
                   f'{x.get("switches_per_s", 0):.2f}/s | '
                   f'{x["rss_after_start_kib"] / 1024:.1f} MiB | {x["rss_end_kib"] / 1024:.1f} MiB |')
    busy = subjects.get('veltorad_telegrams_1s')
    nut = subjects.get('nut')
    if busy and nut:
        largest = max(x['rss_end_kib'] for n, x in subjects.items() if n.startswith('veltorad'))
        out += ['', f'Goals: RSS below NUT\'s pair ({largest / 1024:.1f} MiB against '
                    f'{nut["rss_end_kib"] / 1024:.1f} MiB, {report.mark(largest < nut["rss_end_kib"])}); '
                    f'at most {CPU_GOAL_PERCENT:g} % CPU at one telegram a second '
                    f'({busy["cpu_percent"]:.4f} %, {report.mark(busy["cpu_percent"] <= CPU_GOAL_PERCENT)}).',
                '', 'A telegram costs veltorad one wake-up: the loop\'s, when the serial line it',
                'watches has the bytes. In that wake-up the previous telegram\'s 200 ms pulse',
                'ends first (its timer waits for the next wake-up, up to 61 s, rather than',
                'cause one), then the dialog reads and evaluates the telegram. The system calls',
                'of a telegram: three epoll_wait (sd-event runs the pulse\'s end and the line in',
                'two iterations, the channel asks its own set), FIONREAD and one read of the whole',
                'telegram (the purge after the frame finds the queue emptied by that read and',
                'leaves it alone); a timerfd_settime about once in seven telegrams. Its',
                'user-space work is about 12,000 instructions a telegram',
                '(callgrind); the wake-up itself costs far more on this shared virtual machine.']
        floor = subjects.get('floor_telegrams_1s')
        lazy = subjects.get('floor_lazy_telegrams_1s')
        if floor and floor['cpu_percent'] > 0:
            out += ['', f'The floor with a 200 ms timer, two wake-ups a telegram as veltorad once had, '
                        f'costs {floor["cpu_percent"]:.4f} % in the same run.']
        if lazy and lazy['cpu_percent'] > 0:
            out += [f'The floor with a lazy pulse, nothing but the one wake-up a telegram, costs '
                    f'{lazy["cpu_percent"]:.4f} %: veltorad costs '
                    f'{busy["cpu_percent"] / lazy["cpu_percent"]:.1f} x that floor '
                    f'({per_wake_up(busy, result):.0f} µs a wake-up against {per_wake_up(lazy, result):.0f} µs).']
    return out + ['']


def add_arguments(parser):
    parser.add_argument('--veltorad', required=True)
    parser.add_argument('--floor', help='bench/floor_idle, measured beside it')
    parser.add_argument('--seconds', type=float, default=600)
    parser.add_argument('--out', required=True)
