'''Idle cost: veltora copies side by side, each with a settings file, port
and runtime folder of its own, on both kinds of tray host (XEmbed through
trayer, StatusNotifierItem through a host that reads the icon after each
change). Three scenarios on each: the port open with no UPS, a telegram
every second, and a line whose UPS side hung up; with --floor, beside them
the floor (bench/floor_idle: poll on the line and a 200 ms timer, the two
wake-ups a telegram costs any program that shows the pulse) fed the same
telegrams, each line at its own moment of the second; with --sni-floor also
the floor on the StatusNotifierItem host (bench/floor_sni: the same pulse and
the same pictures served to the same host, four wake-ups a telegram) and with
--qt-floor the two wake-ups inside a QApplication's loop (bench/floor_qt).
CPU time comes from the scheduler's per-thread run time
(/proc/<pid>/task/*/schedstat, in ns), the wake-ups from the threads'
voluntary context switches, both counted after a start-up of 5 s. The copies write no state log (a diagnostic that costs a
write for every tray call); the UI thread's loop watches the serial line.'''

import json
import os
import shutil
import subprocess
import threading
import time

from world import Failure, World, feed_each_second, rss_kib, thread_switches

SCENARIOS = ('no_ups', 'telegrams_1s', 'hung_up')
HOSTS = ('xembed', 'sni')


def run_ns(pid):
    total = 0
    for task in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{task}/schedstat', encoding='ascii') as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total


def snapshot(pid):
    return {'run_ns': run_ns(pid), 'threads': thread_switches(pid), 'rss_kib': rss_kib(pid)}


def start_floor(w, name, argv, env=None):
    '''A floor on a pty of its own, started once it has printed ready.'''
    master, _, device = w.open_pty()
    proc = w.spawn(name, argv + [device], env=env, stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != b'ready':
        raise Failure(f'{os.path.basename(argv[0])} did not start:\n' + w.log_of(name))
    return {'name': name, 'program': os.path.basename(argv[0]), 'master': master, 'proc': proc}


def floor_figures(w, floor, before, after, elapsed):
    if floor['proc'].poll() is not None:
        raise Failure(f'{floor["program"]} ended:\n' + w.log_of(floor['name']))
    cpu = (after['run_ns'] - before['run_ns']) / 1e9
    wakeups = sum(after['threads'].values()) - sum(before['threads'].values())
    return {'cpu_s': round(cpu, 4), 'cpu_percent': round(100 * cpu / elapsed, 4),
            'switches_per_s': round(wakeups / elapsed, 2), 'rss_kib': after['rss_kib']}


def measure_idle(args):
    with World() as w:
        w.start_buses_and_mocks(w.path('logind-timing.log'))
        w.start_x_and_tray()
        subjects = {}
        sni_session = None
        for host in args.hosts:
            session = w.start_session(f'{host}-session')
            if host == 'sni':
                w.start_sni_host('sni-host', session)
                sni_session = session
            for scenario in SCENARIOS:
                name = f'{host}-{scenario}'
                master, slave, device = w.open_pty()
                if scenario == 'hung_up':
                    device = w.link_device(name, device)
                subjects[name] = {'host': host, 'scenario': scenario, 'master': master,
                                  'slave': slave, 'device': device,
                                  'proc': w.start_veltora(args.desktop, name, device, state_log=False,
                                                         env={'DBUS_SESSION_BUS_ADDRESS': session})}
        floors = {}  # the least a program watching the line can cost, in the same run
        if args.floor:
            floors['floor'] = start_floor(w, 'floor', [args.floor])
        if args.qt_floor:  # the same two wake-ups inside a QApplication's loop
            floors['qt_floor'] = start_floor(w, 'qt-floor', [args.qt_floor])
        if args.sni_floor and sni_session:  # the same, showing the pictures on the same host
            floors['sni_floor'] = start_floor(w, 'sni-floor', [args.sni_floor],
                                              env={'DBUS_SESSION_BUS_ADDRESS': sni_session})
        for s in subjects.values():
            if s['scenario'] == 'hung_up':  # the adapter is unplugged for good
                os.unlink(s['device'])
                os.close(s['master'])
                os.close(s['slave'])
                w.fds = [fd for fd in w.fds if fd not in (s['master'], s['slave'])]
        stop = threading.Event()
        feeding = [s['master'] for s in subjects.values() if s['scenario'] == 'telegrams_1s']
        feeding += [f['master'] for f in floors.values()]
        writer = feed_each_second(feeding, stop)
        time.sleep(5)  # past start-up
        before = {n: snapshot(s['proc'].pid) for n, s in subjects.items()}
        floors_before = {k: snapshot(f['proc'].pid) for k, f in floors.items()}
        start = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start
        after = {n: snapshot(s['proc'].pid) for n, s in subjects.items()}
        floors_after = {k: snapshot(f['proc'].pid) for k, f in floors.items()}
        stop.set()
        writer.join()
        result = {'section': 'idle', 'seconds': round(elapsed, 1), 'copies': {}}
        for name, s in subjects.items():
            if s['proc'].poll() is not None:
                raise Failure(f'{name} ended:\n' + w.log_of(name))
            cpu = (after[name]['run_ns'] - before[name]['run_ns']) / 1e9
            threads = {t: after[name]['threads'][t] - before[name]['threads'].get(t, 0)
                       for t in after[name]['threads']}
            wakeups = sum(threads.values())
            result['copies'][name] = {
                'host': s['host'], 'scenario': s['scenario'],
                'cpu_s': round(cpu, 4), 'cpu_percent': round(100 * cpu / elapsed, 4),
                'voluntary_switches': wakeups, 'switches_per_s': round(wakeups / elapsed, 2),
                'threads_per_s': {t: round(n / elapsed, 2) for t, n in sorted(threads.items())},
                'rss_after_start_kib': before[name]['rss_kib'], 'rss_end_kib': after[name]['rss_kib']}
        for key, floor in floors.items():
            result[key] = floor_figures(w, floor, floors_before[key], floors_after[key], elapsed)
    if args.instructions_seconds > 0 and shutil.which('valgrind'):
        result['instructions'] = {host: instructions_per_telegram(args.desktop, host,
                                                                  args.instructions_seconds)
                                  for host in args.hosts}
    print(json.dumps(result))
    return result


def instructions_per_telegram(program, host, seconds):
    '''The instructions veltora runs for each telegram of a line with one a
    second, counted by callgrind from 3 s after the first telegram for the
    given time: a figure the load of a shared machine does not change.'''
    with World() as w:
        w.start_buses_and_mocks(w.path('logind-timing.log'))
        w.start_x_and_tray()
        session = w.start_session('session')
        if host == 'sni':
            w.start_sni_host('sni-host', session)
        master, _, device = w.open_pty()
        out = w.path('callgrind.out')
        wrapper = w.path('callgrind.sh')
        with open(wrapper, 'w', encoding='ascii') as f:
            f.write('#!/bin/sh\nexec valgrind --tool=callgrind --instr-atstart=no '
                    f'--callgrind-out-file={out} {os.path.abspath(program)} "$@"\n')
        os.chmod(wrapper, 0o755)
        proc = w.start_veltora(wrapper, 'veltora', device, state_log=False,
                               env={'DBUS_SESSION_BUS_ADDRESS': session})
        time.sleep(5)
        sent = [0]
        stop = threading.Event()
        writer = feed_each_second([master], stop, sent)
        time.sleep(3)
        subprocess.run(['callgrind_control', '-i', 'on', str(proc.pid)], capture_output=True, check=True)
        first = sent[0]
        time.sleep(seconds)
        subprocess.run(['callgrind_control', '-i', 'off', str(proc.pid)], capture_output=True, check=True)
        telegrams = sent[0] - first
        stop.set()
        writer.join()
        proc.terminate()
        proc.wait(120)
        total = 0
        with open(out, encoding='ascii', errors='replace') as f:
            for line in f:
                if line.startswith('summary:') or line.startswith('totals:'):
                    total = int(line.split()[1])
        if not total or not telegrams:
            raise Failure(f'callgrind counted nothing for {host}:\n' + w.log_of('veltora'))
        return {'telegrams': telegrams, 'instructions': total,
                'per_telegram': round(total / telegrams)}


def add_arguments(parser):
    parser.add_argument('--desktop', required=True)
    parser.add_argument('--seconds', type=float, default=600)
    parser.add_argument('--floor', help='bench/floor_idle, fed the same telegrams beside them')
    parser.add_argument('--qt-floor', help='bench/floor_qt, the same two wake-ups in a QApplication')
    parser.add_argument('--sni-floor', help='bench/floor_sni, on the StatusNotifierItem host beside them')
    parser.add_argument('--hosts', nargs='+', choices=HOSTS, default=list(HOSTS))
    parser.add_argument('--instructions-seconds', type=float, default=20,
                        help='callgrind count per host afterwards; 0 leaves it out')
    parser.add_argument('--out', required=True)
