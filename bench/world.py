'''What every benchmark shares: telegrams, waiting, the figures of a process
from /proc, and a World of private processes (X server, tray hosts, buses,
mocked logind and notifications, pseudo-terminals, veltora copies), each
started here in a process group of its own and stopped by its pid.'''

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
UPS_MOCKS = os.path.join(TOP, 'tests', 'ups', 'linux')
SNI_HOST = os.path.join(TOP, 'tests', 'e2e', 'sni_host.py')
PYTHON = '/usr/bin/python3'  # Debian's python3-dbus and python3-dbusmock load here


def telegram(byte0):
    return b'\xe4!' + bytes([byte0]) + bytes(19) + b'\xe4"'


BATTERY = telegram(0x08)
MAINS = telegram(0x00)


class Failure(Exception):
    pass


def feed_each_second(masters, stop, sent=None):
    '''Starts a thread that writes a mains telegram to each line once a second
    until stop is set, each line at its own moment of the second (line k of n
    k/n s after line 0). A UPS's telegram wakes a machine that has been idle
    since the last one; lines fed back to back would let each later subject
    find the kernel's tty and epoll code and the CPU's caches warmed by the
    one before it. counts the rounds in sent[0] when given.'''
    def run():
        start = time.monotonic()
        round_ = 0
        while True:
            for k, master in enumerate(masters):
                due = start + round_ + 1 + k / len(masters)
                if stop.wait(max(0.0, due - time.monotonic())):
                    return
                os.write(master, MAINS)
            round_ += 1
            if sent is not None:
                sent[0] = round_
    writer = threading.Thread(target=run, daemon=True)
    writer.start()
    return writer


def wait_for(predicate, what, timeout=30.0, interval=0.001):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(interval)


def proc_figures(pid):
    '''CPU seconds (user + system), voluntary context switches of all
    threads, and the resident set in KiB.'''
    with open(f'/proc/{pid}/stat', encoding='ascii') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    ticks = os.sysconf('SC_CLK_TCK')
    cpu_s = (int(fields[11]) + int(fields[12])) / ticks  # utime, stime
    voluntary = sum(thread_switches(pid).values())
    return cpu_s, voluntary, rss_kib(pid)


def rss_kib(pid):
    with open(f'/proc/{pid}/status', encoding='ascii') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def thread_switches(pid):
    '''Voluntary context switches by thread name (threads of one name summed).'''
    switches = {}
    for task in os.listdir(f'/proc/{pid}/task'):
        try:
            with open(f'/proc/{pid}/task/{task}/status', encoding='ascii') as f:
                name, count = '?', 0
                for line in f:
                    if line.startswith('Name:'):
                        name = line.split(':', 1)[1].strip()
                    elif line.startswith('voluntary_ctxt_switches:'):
                        count = int(line.split()[1])
            switches[name] = switches.get(name, 0) + count
        except FileNotFoundError:
            pass
    return switches


class World:
    '''Processes, folders and fds of one measurement, all released on exit.'''

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix='veltora-bench.')
        os.chmod(self.work, 0o755)
        self.procs = []
        self.fds = []
        self.devices = None  # a folder below /dev for device links, made when needed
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
        if self.devices:
            shutil.rmtree(self.devices, ignore_errors=True)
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

    def start_mock(self, name, template, address, bus_name, env=None):
        import dbus  # pylint: disable=import-outside-toplevel
        system = name.startswith('logind')
        proc = self.spawn(name, [PYTHON, '-m', 'dbusmock', '--system' if system else '--session',
                                 '-t', template],
                          env={**(env or {}),
                               'DBUS_SYSTEM_BUS_ADDRESS' if system
                               else 'DBUS_SESSION_BUS_ADDRESS': address})
        bus = dbus.bus.BusConnection(address)

        def up():
            if proc.poll() is not None:
                raise Failure(f'the {name} mock ended:\n' + self.log_of(name))
            return bus.name_has_owner(bus_name)
        wait_for(up, bus_name, interval=0.05)
        return proc

    def start_buses_and_mocks(self, timing_log):
        '''The system bus with the timing logind, and a session bus with a
        notification service; both become the default of later spawns.'''
        self.env['DBUS_SYSTEM_BUS_ADDRESS'] = self.start_bus('system')
        self.start_mock('logind', os.path.join(HERE, 'logind_timing.py'),
                        self.env['DBUS_SYSTEM_BUS_ADDRESS'], 'org.freedesktop.login1',
                        env={'VELTORA_BENCH_LOG': timing_log})
        self.env['DBUS_SESSION_BUS_ADDRESS'] = self.start_session('session')

    def start_session(self, name):
        '''A session bus of its own with a notification service on it.'''
        address = self.start_bus(name)
        self.start_mock(f'{name}-notifications', os.path.join(UPS_MOCKS, 'notifications.py'),
                        address, 'org.freedesktop.Notifications')
        return address

    def open_pty(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        self.fds += [master, slave]
        return master, slave, os.ttyname(slave)

    def link_device(self, name, device):
        '''A link to device below /dev (where the settings file's Ports key
        may point), which can be removed as an unplugged adapter's node goes.
        A pty's own name is given to the next pty that opens, so a copy
        looking for its lost line would otherwise find another's.'''
        if self.devices is None:
            self.devices = tempfile.mkdtemp(prefix='veltora-bench.', dir='/dev/shm')
        link = os.path.join(self.devices, name)
        os.symlink(device, link)
        return link

    def start_x(self):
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

    def start_trayer(self):
        '''An XEmbed tray host on the X server.'''
        self.spawn('trayer', ['trayer', '--edge', 'top', '--align', 'right', '--widthtype',
                              'request', '--height', '32', '--SetDockType', 'false',
                              '--SetPartialStrut', 'false', '--expand', 'false'])

    def start_x_and_tray(self):
        self.start_x()
        self.start_trayer()

    def start_sni_host(self, name, session_address):
        '''A StatusNotifierItem host on the given session bus that reads the
        icon and tooltip anew after each change signal, as a panel does.
        Returns the file it counts its reads in.'''
        counts = self.path(f'{name}.counts')
        proc = self.spawn(name, [PYTHON, SNI_HOST, '--counts', counts],
                          env={'DBUS_SESSION_BUS_ADDRESS': session_address})
        import dbus  # pylint: disable=import-outside-toplevel
        bus = dbus.bus.BusConnection(session_address)

        def up():
            if proc.poll() is not None:
                raise Failure(f'the {name} host ended:\n' + self.log_of(name))
            return bus.name_has_owner('org.kde.StatusNotifierWatcher')
        wait_for(up, 'the StatusNotifierWatcher', interval=0.05)
        return counts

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

    def start_veltora(self, program, name, device, env=None, state_log=True):
        """Starts veltora and waits until it has opened its port. With
        state_log it also writes the tray's state log (diagnostics that cost
        a write for every tray call, so the idle measurement leaves it off)."""
        runtime = self.path(f'{name}-runtime')
        os.mkdir(runtime, 0o700)
        log = self.path(f'{name}-state.log')
        proc = self.spawn(name, [program, '--dry-run'],
                          env={'VELTORA_HIVE': self.write_hive(f'{name}.reg', device),
                               'XDG_RUNTIME_DIR': runtime,
                               **({'VELTORA_STATE_LOG': log} if state_log else {}), **(env or {})})

        def started():
            if proc.poll() is not None:
                raise Failure(f'{name} ended with {proc.returncode}:\n' + self.log_of(name))
            if state_log:
                try:
                    with open(log, encoding='utf-8') as f:
                        return 'tip Warte auf Verbindung' in f.read()
                except FileNotFoundError:
                    return False
            return port_open(proc.pid, device)
        wait_for(started, f'{name} to start', timeout=60, interval=0.05)
        return proc


def port_open(pid, device):
    device = os.path.realpath(device)
    try:
        fds = os.listdir(f'/proc/{pid}/fd')
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if os.readlink(f'/proc/{pid}/fd/{fd}') == device:
                return True
        except OSError:
            pass
    return False
