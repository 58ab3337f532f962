'''What the end-to-end scenarios share: a private X server, two private
buses (a "system" bus with a mocked logind, a session bus with a mocked
notification service), a pseudo-terminal standing in for the UPS, a settings
file that maps COM1 to it, and the real veltora program. Every process is
started here and stopped by its pid.'''

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import tty

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
UPS_MOCKS = os.path.normpath(os.path.join(HERE, '..', 'ups', 'linux'))
PYTHON = '/usr/bin/python3'  # Debian's python3-dbusmock loads only here

# The German texts of the tray at start-up.
TIP_WAITING = 'Warte auf Verbindung'
TIP_RECEIVING = 'Datenempfang'
TIP_BUFFER_MODE = 'Pufferbetrieb'
TIP_NO_CONNECTION = 'Keine Verbindung zur USV'

ICON_OK = 131
ICON_OK_PULSE = 132
ICON_NO_LINK = 133
ICON_BATTERY = 134
ICON_BATTERY_PULSE = 135

CMD_SETTINGS = 32771
CMD_ABOUT = 32775
CMD_EXIT = 1


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=30.0, interval=0.05):
    '''Polls until predicate gives a true value and returns it. The limits
    are generous: the machines running this are shared and slow.'''
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f'timed out after {timeout:.0f} s waiting for {what}')
        time.sleep(interval)


def telegram(byte0=0x00, start=b'!', end=b'"'):
    '''0xE4, a start code, 20 data bytes, 0xE4, an end code. Bit 3 of data
    byte 0 reports battery operation.'''
    return b'\xe4' + start + bytes([byte0]) + bytes(19) + b'\xe4' + end


MAINS = telegram(0x00)
BATTERY = telegram(0x08)


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument('--veltora', required=True, help='the program under test')
    parser.add_argument('--artifacts', required=True, help='folder for screenshots and logs')
    parser.add_argument('--upssim', help='the UPS simulator, for the demo checks')
    return parser.parse_args()


class Session:
    '''One scenario's world. Use as a context manager; on leaving, every
    process is stopped by its pid and the logs are kept in the artifacts.'''

    def __init__(self, args):
        self.veltora = os.path.abspath(args.veltora)
        self.artifacts = os.path.abspath(args.artifacts)
        self.upssim = args.upssim
        os.makedirs(self.artifacts, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix='veltora-e2e.')
        self.runtime = os.path.join(self.work, 'runtime')
        os.mkdir(self.runtime, 0o700)
        self.processes = []  # (name, Popen), in start order
        self.env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': self.work,
            'XDG_RUNTIME_DIR': self.runtime,
            'XDG_CONFIG_HOME': os.path.join(self.work, 'config'),
            'LANG': 'C.UTF-8',
            'QT_QPA_PLATFORM': 'xcb',
        }
        # A sanitizer build of the program reports through these.
        for name in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS'):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.env['LSAN_OPTIONS'] = self._leak_options(os.environ.get('LSAN_OPTIONS', ''))
        self.display = None
        self.system_bus = None
        self.session_bus = None
        self.master = None
        self.slave = None
        self.pty_path = None
        self.state_log = os.path.join(self.work, 'state.log')
        self.hive = os.path.join(self.work, 'veltora.reg')
        self.veltora_proc = None
        self._shots = 0

    def _leak_options(self, given):
        '''LeakSanitizer takes one suppressions file: ours is added to the
        caller's, in a file of this session.'''
        options = [o for o in given.split(':') if o]
        texts = []
        for option in [o for o in options if o.startswith('suppressions=')]:
            options.remove(option)
            with open(option.partition('=')[2], encoding='utf-8') as f:
                texts.append(f.read())
        with open(os.path.join(HERE, 'lsan.supp'), encoding='utf-8') as f:
            texts.append(f.read())
        merged = os.path.join(self.work, 'lsan.supp')
        with open(merged, 'w', encoding='utf-8') as f:
            f.write('\n'.join(texts))
        if not any(o.startswith('print_suppressions=') for o in options):
            options.append('print_suppressions=0')
        return ':'.join([f'suppressions={merged}', *options])

    # --- processes --------------------------------------------------------

    def spawn(self, name, argv, env=None, stdout=None, stdin=subprocess.DEVNULL, pass_fds=()):
        log = open(os.path.join(self.work, f'{name}.log'), 'ab')
        full_env = dict(self.env)
        full_env.update(env or {})
        proc = subprocess.Popen(argv, env=full_env, stdin=stdin,
                                stdout=stdout if stdout is not None else log,
                                stderr=log, pass_fds=pass_fds)
        log.close()
        self.processes.append((name, proc))
        return proc

    def stop(self, proc, sig=signal.SIGTERM, timeout=15):
        if proc.poll() is None:
            proc.send_signal(sig)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return proc.returncode

    def end(self, proc):
        '''Stops a process before the scenario ends, and forgets it.'''
        self.stop(proc)
        self.processes = [(n, p) for n, p in self.processes if p is not proc]

    def log_of(self, name):
        try:
            with open(os.path.join(self.work, f'{name}.log'), 'rb') as f:
                return f.read().decode(errors='replace')
        except OSError:
            return ''

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        for _, proc in reversed(self.processes):
            self.stop(proc)
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        logs = os.path.join(self.artifacts, 'logs')
        shutil.rmtree(logs, ignore_errors=True)
        os.makedirs(logs)
        for entry in os.listdir(self.work):
            if entry.endswith('.log') or entry.endswith('.reg'):
                shutil.copy(os.path.join(self.work, entry), logs)
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    # --- X server -----------------------------------------------------------

    def start_desktop_with_ups(self):
        """A desktop session's world before any tray: X, the buses with the
        shutdown mocks, a UPS line and a settings file naming it."""
        self.start_x()
        self.start_buses()
        self.start_shutdown_mocks()
        self.open_ups()
        self.write_hive()

    def start_x(self):
        read_fd, write_fd = os.pipe()
        self.spawn('xvfb', ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '800x600x24',
                            '-nolisten', 'tcp', '-noreset'], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        check(number.isdigit(), 'Xvfb reported no display:\n' + self.log_of('xvfb'))
        self.display = ':' + number
        self.env['DISPLAY'] = self.display

    def xdotool(self, *args, check_ok=True):
        result = subprocess.run(['xdotool', *args], env=self.env, capture_output=True,
                                text=True, timeout=60)
        if check_ok and result.returncode != 0:
            raise Failure(f'xdotool {" ".join(args)} failed: {result.stderr.strip()}')
        return result.stdout.strip()

    def visible_windows(self, name):
        out = self.xdotool('search', '--onlyvisible', '--name', name, check_ok=False)
        return [w for w in out.split() if w]

    def geometry(self, window):
        values = {}
        for line in self.xdotool('getwindowgeometry', '--shell', window).splitlines():
            key, _, value = line.partition('=')
            values[key] = int(value) if value.lstrip('-').isdigit() else value
        return values['X'], values['Y'], values['WIDTH'], values['HEIGHT']

    def screenshot(self, what):
        self._shots += 1
        path = os.path.join(self.artifacts, f'{self._shots:02d}-{what}.png')
        subprocess.run(['import', '-window', 'root', path], env=self.env, check=True,
                       timeout=60, capture_output=True)
        print(f'screenshot: {path}')
        return path

    # --- an XEmbed tray host ------------------------------------------------

    def tray_icon_centre(self):
        '''The icon fills trayer's panel, which asks for the width of its icons.'''
        def panel():
            windows = [w for w in self.xdotool('search', '--onlyvisible', '--class', 'trayer',
                                               check_ok=False).split() if w]
            return windows[-1] if windows else None
        window = wait_for(panel, 'the trayer panel')
        x, y, width, height = self.geometry(window)
        return x + width // 2, y + height // 2

    def start_trayer(self):
        trayer = self.spawn('trayer', ['trayer', '--edge', 'top', '--align', 'right',
                                       '--widthtype', 'request', '--height', '32',
                                       '--transparent', 'false', '--tint', '0x404040',
                                       '--SetDockType', 'false', '--SetPartialStrut', 'false',
                                       '--expand', 'false'])
        self.tray_icon_centre()
        return trayer

    # --- buses and mocks ----------------------------------------------------

    def start_bus(self, name):
        proc = self.spawn(f'{name}-bus', ['dbus-daemon', '--config-file',
                                          os.path.join(UPS_MOCKS, 'private_bus.conf'),
                                          '--nofork', '--print-address=1'],
                          stdout=subprocess.PIPE)
        address = proc.stdout.readline().decode().strip()
        check(address, f'the {name} bus did not start:\n' + self.log_of(f'{name}-bus'))
        return address

    def start_buses(self):
        self.system_bus = self.start_bus('system')
        self.session_bus = self.start_bus('session')
        self.env['DBUS_SYSTEM_BUS_ADDRESS'] = self.system_bus
        self.env['DBUS_SESSION_BUS_ADDRESS'] = self.session_bus

    def start_mock(self, name, template, system):
        proc = self.spawn(name, [PYTHON, '-m', 'dbusmock', '--system' if system else '--session',
                                 '-t', template])
        bus_name = {'logind': 'org.freedesktop.login1',
                    'notifications': 'org.freedesktop.Notifications',
                    'watcher': 'org.kde.StatusNotifierWatcher'}[name]
        bus = self.bus(system)
        def up():
            check(proc.poll() is None, f'the {name} mock ended:\n' + self.log_of(name))
            return bus.name_has_owner(bus_name)
        wait_for(up, f'{bus_name} on the bus')
        return proc

    def bus(self, system=False):
        return dbus.bus.BusConnection(self.system_bus if system else self.session_bus)

    def start_shutdown_mocks(self):
        self.start_mock('logind', os.path.join(UPS_MOCKS, 'logind_schedule.py'), system=True)
        self.start_mock('notifications', os.path.join(UPS_MOCKS, 'notifications.py'),
                        system=False)

    def notify_calls(self):
        service = self.bus().get_object('org.freedesktop.Notifications',
                                        '/org/freedesktop/Notifications')
        record = json.loads(str(service.GetRecordJson(dbus_interface='org.freedesktop.DBus.Mock')))
        return [c for c in record if c['method'] == 'Notify']

    def logind_calls(self):
        logind = self.bus(system=True).get_object('org.freedesktop.login1',
                                                  '/org/freedesktop/login1')
        record = json.loads(str(logind.GetRecordJson(dbus_interface='org.freedesktop.DBus.Mock')))
        return [c for c in record if c['method'] in ('ScheduleShutdown',
                                                       'CancelScheduledShutdown')]

    # --- the UPS --------------------------------------------------------------

    def open_ups(self):
        self.master, self.slave = os.openpty()
        # Raw from the start, so nothing is echoed or held back for a line end
        # before the program sets the line up.
        tty.setraw(self.slave)
        self.pty_path = os.ttyname(self.slave)

    def send(self, data):
        os.write(self.master, data)

    def write_hive(self, port='COM1', delay=30, stop=1):
        with open(self.hive, 'w', encoding='utf-8') as f:
            f.write('Windows Registry Editor Version 5.00\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n'
                    f'"ComPort"="{port}"\n'
                    f'"Shutdown Time"=dword:{delay:08x}\n'
                    f'"Shutdown Stop"=dword:{stop:08x}\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n'
                    f'"COM1"="{self.pty_path}"\n')

    # --- the program ----------------------------------------------------------

    def veltora_env(self, state_log=None):
        return {'VELTORA_HIVE': self.hive, 'VELTORA_STATE_LOG': state_log or self.state_log}

    def start_veltora(self, *options, name='veltora', state_log=None):
        proc = self.spawn(name, [self.veltora, *options], env=self.veltora_env(state_log))
        if name == 'veltora':
            self.veltora_proc = proc
        return proc

    def run_veltora(self, *options, timeout=60, env=None):
        full_env = dict(self.env)
        full_env.update(self.veltora_env())
        full_env.update(env or {})
        return subprocess.run([self.veltora, *options], env=full_env, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def state(self):
        try:
            with open(self.state_log, encoding='utf-8') as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_state(self, lines, after=0, timeout=30.0):
        '''Waits until the state log holds the given lines in this order, as
        a subsequence of what follows line index after; returns the index
        just past the last one.'''
        def found():
            self.check_running()
            log = self.state()
            position = after
            for wanted in lines:
                try:
                    position = log.index(wanted, position) + 1
                except ValueError:
                    return None
            return position
        try:
            return wait_for(found, f'tray state {lines}', timeout)
        except Failure as failure:
            raise Failure(f'{failure}; state log from line {after}:\n' +
                          '\n'.join(self.state()[after:])) from None

    def check_running(self):
        if self.veltora_proc is not None and self.veltora_proc.poll() is not None:
            raise Failure(f'veltora ended with {self.veltora_proc.returncode}:\n' +
                          self.log_of('veltora'))

    def settings_window_shown(self):
        return self.visible_windows('^Veltora$')


def run(scenario):
    '''Runs scenario(session) and reports like a test runner.'''
    args = parse_args()
    try:
        with Session(args) as session:
            scenario(session)
    except Failure as failure:
        print(f'FAILED: {failure}', file=sys.stderr)
        print(f'logs: {os.path.join(args.artifacts, "logs")}', file=sys.stderr)
        return 1
    except Exception:  # pylint: disable=broad-except
        traceback.print_exc()
        return 1
    print('PASSED')
    return 0
