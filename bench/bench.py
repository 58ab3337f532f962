#!/usr/bin/python3
'''Reaction latency, the peer side by side, and idle cost.

  bench.py latency --core PROG | --desktop PROG  [--runs N] --out FILE.json
  bench.py nut [--runs N] --out FILE.json
  bench.py nut-driver --driver PROG [--runs N] [--nut-runs N] --out FILE.json
  bench.py idle --desktop PROG [--seconds S] --out FILE.json
  bench.py report --results DIR --out docs/performance.md

Latency: the time from the write of a battery telegram's last byte to the
pseudo-terminal until ScheduleShutdown reaches the mocked logind. Both sides
read CLOCK_MONOTONIC on this machine. Each run is a battery telegram (a
schedule) followed by a mains telegram (its cancel), so every run starts from
the same state. The peer: Network UPS Tools' dummy-ups driver, upsd and upsmon
with its default POLLFREQ; the time from rewriting the driver's .dev file
(OL to OB) until upsmon's NOTIFYCMD runs for ONBATT.

Every process is started here, in private folders and on private buses and
loopback ports, and stopped by its pid. Must run under /usr/bin/python3
(Debian's python3-dbus and python3-dbusmock).'''

import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
UPS_MOCKS = os.path.join(TOP, 'tests', 'ups', 'linux')
PYTHON = '/usr/bin/python3'


def telegram(byte0):
    return b'\xe4!' + bytes([byte0]) + bytes(19) + b'\xe4"'


BATTERY = telegram(0x08)
MAINS = telegram(0x00)


class Failure(Exception):
    pass


def wait_for(predicate, what, timeout=30.0, interval=0.001):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(interval)


class World:
    '''Processes, folders and fds of one measurement, all released on exit.'''

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix='veltora-bench.')
        os.chmod(self.work, 0o755)
        self.procs = []
        self.fds = []
        self.env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': self.work,
                    'LANG': 'C.UTF-8'}

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for _, proc in reversed(self.procs):
            group = proc.pid  # the group each was started in
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            try:
                os.killpg(group, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for fd in self.fds:
            try:
                os.close(fd)
            except OSError:
                pass
        if os.environ.get('BENCH_KEEP'):
            print(f'kept {self.work}', file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def path(self, name):
        return os.path.join(self.work, name)

    def spawn(self, name, argv, env=None, stdout=None, stdin=subprocess.DEVNULL, pass_fds=()):
        full = dict(self.env)
        full.update(env or {})
        # Each in a process group of its own, so that helpers it forks (NUT's
        # daemons drop privileges in a child) end with it.
        with open(self.path(f'{name}.log'), 'ab') as log:
            proc = subprocess.Popen(argv, env=full, stdin=stdin,
                                    stdout=stdout if stdout is not None else log, stderr=log,
                                    pass_fds=pass_fds, start_new_session=True)
        self.procs.append((name, proc))
        return proc

    def log_of(self, name):
        try:
            with open(self.path(f'{name}.log'), 'rb') as f:
                return f.read().decode(errors='replace')[-4000:]
        except OSError:
            return ''

    def start_bus(self, name):
        proc = self.spawn(f'{name}-bus', ['dbus-daemon', '--config-file',
                                          os.path.join(UPS_MOCKS, 'private_bus.conf'),
                                          '--nofork', '--print-address=1'],
                          stdout=subprocess.PIPE)
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise Failure(f'the {name} bus did not start:\n' + self.log_of(f'{name}-bus'))
        return address

    def start_buses_and_mocks(self, timing_log):
        self.env['DBUS_SYSTEM_BUS_ADDRESS'] = self.start_bus('system')
        self.env['DBUS_SESSION_BUS_ADDRESS'] = self.start_bus('session')
        import dbus  # pylint: disable=import-outside-toplevel
        for name, template, system, bus_name in (
                ('logind', os.path.join(HERE, 'logind_timing.py'), True, 'org.freedesktop.login1'),
                ('notifications', os.path.join(UPS_MOCKS, 'notifications.py'), False,
                 'org.freedesktop.Notifications')):
            proc = self.spawn(name, [PYTHON, '-m', 'dbusmock', '--system' if system else '--session',
                                     '-t', template], env={'VELTORA_BENCH_LOG': timing_log})
            bus = dbus.bus.BusConnection(self.env['DBUS_SYSTEM_BUS_ADDRESS' if system
                                                  else 'DBUS_SESSION_BUS_ADDRESS'])

            def up(proc=proc, bus=bus, bus_name=bus_name, name=name):
                if proc.poll() is not None:
                    raise Failure(f'the {name} mock ended:\n' + self.log_of(name))
                return bus.name_has_owner(bus_name)
            wait_for(up, bus_name, interval=0.05)

    def open_pty(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        self.fds += [master, slave]
        return master, slave, os.ttyname(slave)

    def start_x_and_tray(self):
        read_fd, write_fd = os.pipe()
        self.spawn('xvfb', ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '800x600x24',
                            '-nolisten', 'tcp', '-noreset'], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number.isdigit():
            raise Failure('Xvfb reported no display:\n' + self.log_of('xvfb'))
        self.env['DISPLAY'] = ':' + number
        self.env['QT_QPA_PLATFORM'] = 'xcb'
        self.spawn('trayer', ['trayer', '--edge', 'top', '--align', 'right', '--widthtype',
                              'request', '--height', '32', '--SetDockType', 'false',
                              '--SetPartialStrut', 'false', '--expand', 'false'])

    def write_hive(self, name, device):
        hive = self.path(name)
        with open(hive, 'w', encoding='utf-8') as f:
            f.write('Windows Registry Editor Version 5.00\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n'
                    '"ComPort"="COM1"\n"Shutdown Time"=dword:0000012c\n'
                    '"Shutdown Stop"=dword:00000001\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n'
                    f'"COM1"="{device}"\n')
        return hive

    def start_veltora(self, program, name, device):
        runtime = self.path(f'{name}-runtime')
        os.mkdir(runtime, 0o700)
        state_log = self.path(f'{name}-state.log')
        proc = self.spawn(name, [program, '--dry-run'],
                          env={'VELTORA_HIVE': self.write_hive(f'{name}.reg', device),
                               'VELTORA_STATE_LOG': state_log, 'XDG_RUNTIME_DIR': runtime})

        def started():
            if proc.poll() is not None:
                raise Failure(f'{name} ended with {proc.returncode}:\n' + self.log_of(name))
            try:
                with open(state_log, encoding='utf-8') as f:
                    return 'tip Warte auf Verbindung' in f.read()
            except FileNotFoundError:
                return False
        wait_for(started, f'{name} to start', timeout=60, interval=0.05)
        return proc


def summary(samples_ns):
    ms = sorted(s / 1e6 for s in samples_ns)

    def pct(p):
        return ms[min(len(ms) - 1, int(round(p / 100 * (len(ms) - 1))))]
    return {'runs': len(ms), 'p50_ms': pct(50), 'p99_ms': pct(99), 'mean_ms': statistics.fmean(ms),
            'min_ms': ms[0], 'max_ms': ms[-1]}


class TimingLog:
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


def measure_latency(args):
    with World() as w:
        timing = w.path('logind-timing.log')
        open(timing, 'w', encoding='ascii').close()
        w.start_buses_and_mocks(timing)
        master, _, device = w.open_pty()
        if args.core:
            proc = w.spawn('core', [args.core, device], stdout=subprocess.PIPE, stdin=subprocess.PIPE)
            if proc.stdout.readline().strip() != b'ready':
                raise Failure('the core bench did not start:\n' + w.log_of('core'))
            subject = 'core'
        else:
            w.start_x_and_tray()
            proc = w.start_veltora(args.desktop, 'veltora', device)
            subject = 'desktop'
        log = TimingLog(timing)
        samples = []
        for run in range(args.runs + args.warmup):
            # Read just before the write: after it, this process may lose the
            # CPU to the subject and stamp later than the arrival.
            sent = time.monotonic_ns()
            os.write(master, BATTERY)
            arrived = log.next('schedule')
            if run >= args.warmup:
                samples.append(arrived - sent)
            os.write(master, MAINS)
            log.next('cancel')
            if proc.poll() is not None:
                raise Failure(f'{subject} ended:\n' + w.log_of(subject))
        result = {'subject': subject, **summary(samples)}
        print(json.dumps(result))
        return result


# --- Network UPS Tools ------------------------------------------------------

NOTIFY_SCRIPT = '''#!/bin/sh
# upsmon's NOTIFYCMD: the event type and the monotonic time, one line each.
t=$(/usr/bin/python3 -S -c 'import time; print(time.monotonic_ns())')
echo "$NOTIFYTYPE $t" >> "{log}"
'''


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def nut_version():
    out = subprocess.run(['/lib/nut/upsd', '-V'], capture_output=True, text=True, check=False)
    return (out.stdout + out.stderr).strip().splitlines()[0] if (out.stdout + out.stderr) else '?'


def measure_nut(args):
    with World() as w:
        conf = w.path('nut-etc')
        state = w.path('nut-state')
        os.mkdir(conf, 0o755)
        os.mkdir(state, 0o770)
        shutil.chown(state, 'nut', 'nut')
        dev = os.path.join(conf, 'bench.dev')
        events = os.path.join(state, 'events.log')
        port = free_port()
        files = {
            'nut.conf': 'MODE=standalone\n',
            'ups.conf': f'[bench]\n  driver = dummy-ups\n  port = {dev}\n  desc = "benchmark"\n',
            'upsd.conf': f'LISTEN 127.0.0.1 {port}\n',
            'upsd.users': '[bench]\n  password = bench\n  upsmon primary\n',
            'upsmon.conf': (f'MONITOR bench@127.0.0.1:{port} 1 bench bench primary\n'
                            'MINSUPPLIES 1\nSHUTDOWNCMD "/bin/true"\n'
                            f'NOTIFYCMD {os.path.join(conf, "notify.sh")}\n'
                            'NOTIFYFLAG ONBATT EXEC\nNOTIFYFLAG ONLINE EXEC\n'
                            f'POWERDOWNFLAG {os.path.join(state, "killpower")}\n'),
            'notify.sh': NOTIFY_SCRIPT.format(log=events),
            'bench.dev': 'ups.status: OL\nbattery.charge: 100\n',
        }
        for name, text in files.items():
            with open(os.path.join(conf, name), 'w', encoding='utf-8') as f:
                f.write(text)
        os.chmod(os.path.join(conf, 'notify.sh'), 0o755)
        for name in ('upsd.users', 'upsmon.conf'):
            os.chmod(os.path.join(conf, name), 0o640)
            shutil.chown(os.path.join(conf, name), 'root', 'nut')
        open(events, 'w', encoding='ascii').close()
        shutil.chown(events, 'nut', 'nut')
        env = {'NUT_CONFPATH': conf, 'NUT_STATEPATH': state, 'NUT_ALTPIDPATH': state,
               'NUT_PIDPATH': state}
        w.spawn('dummy-ups', ['/lib/nut/dummy-ups', '-a', 'bench', '-F'], env=env)
        wait_for(lambda: any(n.startswith('dummy-ups-bench') for n in os.listdir(state)),
                 'the dummy-ups socket', timeout=30, interval=0.1)
        w.spawn('upsd', ['/lib/nut/upsd', '-F'], env=env)
        wait_for(lambda: subprocess.run(['upsc', f'bench@127.0.0.1:{port}', 'ups.status'],
                                        capture_output=True, text=True, env={**w.env, **env},
                                        check=False).stdout.strip() == 'OL',
                 'upsd to serve the UPS', timeout=30, interval=0.2)
        upsmon = w.spawn('upsmon', ['/lib/nut/upsmon', '-F', '-p'], env=env)
        try:
            return nut_runs(args, w, dev, events)
        finally:
            # upsmon keeps its pid file in the system's NUT folder whatever the
            # environment says, and leaves it behind; a stale one stops the
            # next run's upsmon.
            upsmon.terminate()
            upsmon.wait(15)
            pidfile = '/run/nut/upsmon.pid'
            try:
                with open(pidfile, encoding='ascii') as f:
                    ours = f.read().strip() == str(upsmon.pid)
                if ours:
                    os.unlink(pidfile)
            except OSError:
                pass


def nut_runs(args, w, dev, events):
    del w
    time.sleep(6)  # upsmon's first poll: the start state is OL, no event
    log = TimingLog(events)

    def switch(status):
        with open(dev + '.new', 'w', encoding='ascii') as f:
            f.write(f'ups.status: {status}\nbattery.charge: 100\n')
        sent = time.monotonic_ns()
        os.replace(dev + '.new', dev)
        return sent
    samples = []
    for _ in range(args.runs):
        sent = switch('OB')
        arrived = log.next('ONBATT', timeout=60)
        samples.append(arrived - sent)
        switch('OL')
        log.next('ONLINE', timeout=60)
        print(f'nut run {len(samples)}: {(arrived - sent) / 1e6:.0f} ms', file=sys.stderr)
    result = {'subject': 'nut', 'version': nut_version(), **summary(samples)}
    print(json.dumps(result))
    return result


# --- idle cost -----------------------------------------------------------------

def proc_figures(pid):
    with open(f'/proc/{pid}/stat', encoding='ascii') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    ticks = os.sysconf('SC_CLK_TCK')
    cpu_s = (int(fields[11]) + int(fields[12])) / ticks  # utime, stime
    voluntary = 0
    for task in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{task}/status', encoding='ascii') as f:
                for line in f:
                    if line.startswith('voluntary_ctxt_switches:'):
                        voluntary += int(line.split()[1])
        except FileNotFoundError:
            pass
    rss_kib = 0
    with open(f'/proc/{pid}/status', encoding='ascii') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                rss_kib = int(line.split()[1])
    return cpu_s, voluntary, rss_kib


def measure_idle(args):
    with World() as w:
        w.start_buses_and_mocks(w.path('logind-timing.log'))
        w.start_x_and_tray()
        subjects = {}
        for name in ('no_ups', 'telegrams_1s', 'hung_up'):
            master, slave, device = w.open_pty()
            subjects[name] = {'master': master, 'slave': slave, 'device': device,
                              'proc': w.start_veltora(args.desktop, name, device)}
        # The hung-up line: the UPS side goes away for good.
        os.close(subjects['hung_up']['master'])
        os.close(subjects['hung_up']['slave'])
        w.fds = [fd for fd in w.fds if fd not in (subjects['hung_up']['master'],
                                                  subjects['hung_up']['slave'])]
        stop = threading.Event()

        def ups():
            while not stop.wait(1.0):
                os.write(subjects['telegrams_1s']['master'], MAINS)
        writer = threading.Thread(target=ups, daemon=True)
        writer.start()
        time.sleep(5)  # past start-up
        before = {n: proc_figures(s['proc'].pid) for n, s in subjects.items()}
        start = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start
        after = {n: proc_figures(s['proc'].pid) for n, s in subjects.items()}
        stop.set()
        writer.join()
        result = {'seconds': round(elapsed, 1), 'scenarios': {}}
        for name, s in subjects.items():
            if s['proc'].poll() is not None:
                raise Failure(f'{name} ended:\n' + w.log_of(name))
            cpu = after[name][0] - before[name][0]
            wakeups = after[name][1] - before[name][1]
            result['scenarios'][name] = {
                'cpu_s': round(cpu, 3), 'cpu_percent': round(100 * cpu / elapsed, 4),
                'voluntary_switches': wakeups, 'switches_per_s': round(wakeups / elapsed, 2),
                'rss_after_start_kib': before[name][2], 'rss_end_kib': after[name][2]}
        print(json.dumps(result))
        return result


# --- report ----------------------------------------------------------------------

def machine():
    model, cores = '?', os.cpu_count()
    try:
        out = subprocess.run(['lscpu'], capture_output=True, text=True, check=False).stdout
        for line in out.splitlines():
            if line.startswith('Model name:'):
                model = line.split(':', 1)[1].strip()
    except OSError:
        pass
    return model, cores


def load(results, name):
    try:
        with open(os.path.join(results, name), encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_report(args):
    r = args.results
    decoder = load(r, 'decoder.json')
    core = load(r, 'latency-core.json')
    desktop = load(r, 'latency-desktop.json')
    nut = load(r, 'nut.json')
    idle = load(r, 'idle.json')
    model, cores = machine()
    out = ['# Performance', '',
           'Measured figures, never asserted. Reproduce with `bench/run-all` (one command on a',
           'fresh Debian 12 machine: installs deps/bench.txt, builds the `linux` preset, runs',
           'everything and rewrites this file). Set `BENCH_IDLE_SECONDS`, `BENCH_RUNS` and',
           '`BENCH_NUT_RUNS` to change the lengths.', '',
           f'- Machine: {model}, {cores} cores ({platform.machine()}, Linux {platform.release()})',
           f'- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC',
           f'- Command: `bench/run-all`{" " + args.note if args.note else ""}', '']
    out += ['## Telegram decoder throughput', '',
            '| Benchmark | Throughput | Times the line rate (960 B/s) |', '|---|---|---|']
    if decoder:
        for b in decoder.get('benchmarks', []):
            out.append(f'| `{b["name"]}` | {b["bytes_per_second"] / 1e6:.1f} MB/s | '
                       f'{b.get("x_line_rate", b["bytes_per_second"] / 960):,.0f} |')
    else:
        out.append('| (not run) | | |')
    out += ['', '## Reaction latency: UPS reports battery to shutdown requested', '',
            'From the write of the last byte of a battery telegram (Veltora) or of the',
            'rewritten dummy-ups `.dev` file (NUT, OL to OB) until logind\'s ScheduleShutdown',
            'arrives at the mock (Veltora) or upsmon\'s NOTIFYCMD records ONBATT (NUT).',
            'CLOCK_MONOTONIC on both sides.', '',
            '| Subject | Runs | p50 | p99 | mean | min | max |', '|---|---|---|---|---|---|---|']

    def row(label, x):
        if not x:
            return f'| {label} | not run | | | | | |'
        return (f'| {label} | {x["runs"]} | {x["p50_ms"]:.2f} ms | {x["p99_ms"]:.2f} ms | '
                f'{x["mean_ms"]:.2f} ms | {x["min_ms"]:.2f} ms | {x["max_ms"]:.2f} ms |')
    out.append(row('Veltora, core alone (`bench_core_latency`)', core))
    out.append(row('Veltora, desktop program (`veltora --dry-run`, Xvfb + trayer)', desktop))
    version = nut['version'].replace('Network UPS Tools upsd', '').strip() if nut else ''
    out.append(row(f'NUT {version} (dummy-ups, upsd, upsmon with its defaults)', nut))
    if nut and desktop:
        out += ['', f'NUT / Veltora desktop, p50: **{nut["p50_ms"] / desktop["p50_ms"]:,.0f} x**; '
                    f'p99: **{nut["p99_ms"] / desktop["p99_ms"]:,.0f} x**.']
    if nut and core:
        out += ['', f'NUT / Veltora core, p50: {nut["p50_ms"] / core["p50_ms"]:,.0f} x.']
    out += ['', 'NUT\'s figure is dominated by its polling: the driver looks at the `.dev` file',
            'every `pollinterval` (2 s by default) and upsmon polls upsd every `POLLFREQ`',
            '(5 s by default). Its NOTIFYCMD timestamp includes starting a small Python',
            '(about 10 ms). Veltora reacts to the serial notification directly.', '',
            '## Idle cost of `veltora`', '']
    if idle:
        out += [f'Three copies side by side for {idle["seconds"]:.0f} s each (separate settings',
                'files, ports and runtime folders, one Xvfb with trayer), measured from',
                '/proc/<pid>/stat (user + system time) and the voluntary context switches of',
                'all threads, after a 5 s start-up.', '',
                '| Scenario | CPU time | CPU share | Wake-ups (voluntary switches) | RSS after start | RSS at end |',
                '|---|---|---|---|---|---|']
        labels = {'no_ups': 'port open, no UPS', 'telegrams_1s': 'a telegram every second',
                  'hung_up': 'line hung up'}
        for name, s in idle['scenarios'].items():
            out.append(f'| {labels.get(name, name)} | {s["cpu_s"]:.2f} s | {s["cpu_percent"]:.3f} % | '
                       f'{s["voluntary_switches"]} ({s["switches_per_s"]:.1f}/s) | '
                       f'{s["rss_after_start_kib"] / 1024:.1f} MiB | {s["rss_end_kib"] / 1024:.1f} MiB |')
    else:
        out.append('(not run)')
    sys.modules.setdefault('bench', sys.modules[__name__])  # nut_chain uses this module
    import nut_chain  # pylint: disable=import-outside-toplevel
    out += [''] + nut_chain.report(load(r, 'nut-driver.json'))
    out += ['The idle copies ran while the latency runs were made, to keep the whole',
            'benchmark within one sitting; the machine is shared, so all figures carry',
            'the noise of other work on it.', '']
    with open(args.out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))
    print('\n'.join(out))


def measure_nut_driver(args):
    sys.modules.setdefault('bench', sys.modules[__name__])  # nut_chain uses this module
    import nut_chain  # pylint: disable=import-outside-toplevel
    return nut_chain.measure(args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    sub = parser.add_subparsers(dest='command', required=True)
    lat = sub.add_parser('latency')
    lat.add_argument('--core')
    lat.add_argument('--desktop')
    lat.add_argument('--runs', type=int, default=1000)
    lat.add_argument('--warmup', type=int, default=20)
    lat.add_argument('--out', required=True)
    nut = sub.add_parser('nut')
    nut.add_argument('--runs', type=int, default=20)
    nut.add_argument('--out', required=True)
    chain = sub.add_parser('nut-driver', help='NUT client latency: veltora driver beside dummy-ups')
    chain.add_argument('--driver', required=True)
    chain.add_argument('--runs', type=int, default=200)
    chain.add_argument('--nut-runs', type=int, default=20)
    chain.add_argument('--out', required=True)
    idle = sub.add_parser('idle')
    idle.add_argument('--desktop', required=True)
    idle.add_argument('--seconds', type=float, default=600)
    idle.add_argument('--out', required=True)
    rep = sub.add_parser('report')
    rep.add_argument('--results', required=True)
    rep.add_argument('--out', required=True)
    rep.add_argument('--note', default='')
    args = parser.parse_args()
    try:
        if args.command == 'report':
            write_report(args)
            return 0
        result = {'latency': measure_latency, 'nut': measure_nut, 'idle': measure_idle,
                  'nut-driver': measure_nut_driver}[args.command](args)
        with open(args.out, 'w', encoding='utf-8') as f:
            json.dump(result, f, indent=1)
        return 0
    except Failure as failure:
        print(f'bench: {failure}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
