#!/usr/bin/python3
'''veltorad end to end: the real service against pseudo-terminal UPSes
(veltora-upssim) and a mocked systemd-logind on a private system bus, with a
NOTIFY_SOCKET of the test's own. Run under tests/ups/linux/run_with_private_bus.sh:

  run_with_private_bus.sh veltorad_test.py --veltorad PATH --upssim PATH
                         [--as-user USER] [NAME...]

Each scenario starts its own simulator and service; the closing line counts
the scenarios that passed and failed.'''

import argparse
import fcntl
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

import dbus

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
MANAGER = 'org.freedesktop.login1.Manager'
TIMEOUT = 20.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, timeout=TIMEOUT):
    '''what: a text, or a function giving it when the wait failed.'''
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure(f'timed out waiting for {what() if callable(what) else what}')


class Logind:
    '''The mock on the private system bus.'''

    def __init__(self):
        self.bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
        self.obj = self.bus.get_object('org.freedesktop.login1', '/org/freedesktop/login1')

    def calls(self, method=None):
        record = json.loads(self.obj.GetRecordJson(dbus_interface=MOCK_IFACE))
        return [c for c in record if method is None or c['method'] == method]

    def clear(self):
        self.obj.ClearRecord(dbus_interface=MOCK_IFACE)

    def fail_with(self, method, error='', text=''):
        self.obj.FailWith(method, error, text, dbus_interface=MOCK_IFACE)

    def schedule_as_administrator(self, usec):
        self.obj.ScheduleShutdown('poweroff', dbus.UInt64(usec), dbus_interface=MANAGER)
        self.obj.ForgetCalls(dbus_interface=MOCK_IFACE)

    def scheduled(self):
        kind, usec = self.obj.Get(MANAGER, 'ScheduledShutdown',
                                  dbus_interface='org.freedesktop.DBus.Properties')
        return str(kind), int(usec)

    def pending(self):
        '''Whether a shutdown is scheduled (logind shows none as ("", 2**64 - 1)).'''
        kind, usec = self.scheduled()
        return kind != '' and usec not in (0, 2**64 - 1)


def as_user(user):
    '''The command prefix that runs a program as user (with its groups).'''
    return ['setpriv', f'--reuid={user}', f'--regid={user}', '--init-groups'] if user else []


class Simulator:
    def __init__(self, upssim, *args, user=None):
        # Run as the service's user, the simulator's pseudo-terminal is theirs.
        self.proc = subprocess.Popen([*as_user(user), upssim, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.pty = self.proc.stdout.readline().decode().strip()
        check(self.pty.startswith('/dev/'), f'the simulator printed {self.pty!r}')

    def battery(self):
        self.proc.send_signal(signal.SIGUSR1)

    def mains(self):
        self.proc.send_signal(signal.SIGUSR2)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class NotifySocket:
    '''What the service tells its service manager.'''

    def __init__(self, folder):
        self.path = os.path.join(folder, 'notify')
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o666)  # the service may run as its own user
        self.messages = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            self.messages.extend(data.decode().split('\n'))


def sanitized(program):
    '''Whether the program was built with AddressSanitizer.'''
    linked = subprocess.run(['ldd', program], capture_output=True, text=True).stdout
    return 'libasan' in linked


class Service:
    '''One veltorad process; its log lines are collected from stderr.'''

    def __init__(self, ctx, *args, env=None, memory=None, real=False):
        '''real: without --dry-run (the mock logind powers nothing off).'''
        self.lines = []
        environment = dict(os.environ, VELTORA_HIVE=ctx.hive, RUNTIME_DIRECTORY=ctx.runtime)
        environment.update(env or {})

        # AddressSanitizer reserves terabytes of address space for its shadow
        # memory at start: under it the limit would stop the service itself.
        # The plain build keeps the check.
        if memory and sanitized(ctx.veltorad):
            memory = None

        def limit():
            if memory:
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        dry = [] if real else ['--dry-run']
        self.proc = subprocess.Popen([*as_user(ctx.user), ctx.veltorad, *dry, *args],
                                     env=environment,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, preexec_fn=limit)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            self.lines.append(raw.decode(errors='replace').rstrip('\n'))

    def has(self, text):
        return [line for line in self.lines if text in line]

    def wait_line(self, text, timeout=TIMEOUT):
        return wait_for(lambda: self.has(text), lambda: f'the line "{text}"; got:\n' + self.log(),
                        timeout)

    def log(self):
        return '\n'.join(self.lines)

    def end(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(15)
        self.reader.join(5)
        return self.proc.returncode


class Context:
    def __init__(self, args, logind, work):
        self.veltorad = args.veltorad
        self.upssim = args.upssim
        self.user = args.as_user
        self.config_path = args.config
        self.logind = logind
        self.work = work
        self.hive = os.path.join(work, 'veltora.reg')
        self.runtime = os.path.join(work, 'run')
        os.makedirs(self.runtime, exist_ok=True)
        if self.user:
            # The settings file's lock lives beside it.
            shutil.chown(work, self.user, self.user)
            shutil.chown(self.runtime, self.user, self.user)
        self.cleanups = []

    def write_hive(self, port, delay=300, stop=1, ports=None):
        text = ('Windows Registry Editor Version 5.00\n\n'
                '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n'
                f'"ComPort"="{port}"\n'
                f'"Shutdown Time"=dword:{delay:08x}\n'
                f'"Shutdown Stop"=dword:{stop:08x}\n')
        if ports:
            text += '\n[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n'
            text += ''.join(f'"{name}"="{path}"\n' for name, path in ports.items())
        temporary = self.hive + '.new'
        with open(temporary, 'w', encoding='utf-8') as f:
            f.write(text)
        if self.user:
            shutil.chown(temporary, self.user, self.user)
        os.replace(temporary, self.hive)

    def config(self, *args):
        '''veltora-config on this context's file and service state.'''
        return subprocess.run([*as_user(self.user), self.config_path, *args],
                              env=dict(os.environ, VELTORA_HIVE=self.hive,
                                       VELTORAD_RUNTIME_DIRECTORY=self.runtime),
                              capture_output=True, text=True, check=False)

    def simulator(self, *args):
        sim = Simulator(self.upssim, *args, user=self.user)
        self.cleanups.append(sim.stop)
        return sim

    def service(self, *args, env=None, memory=None, real=False):
        svc = Service(self, *args, env=env, memory=memory, real=real)
        self.cleanups.append(lambda: svc.end(signal.SIGKILL))
        return svc


def now_usec():
    return time.time_ns() // 1000


# --- scenarios ---------------------------------------------------------------------

def battery_then_mains_under_a_flood(ctx):
    '''One ScheduleShutdown for a battery episode and one cancel at mains,
    with ten telegrams a second.'''
    sim = ctx.simulator('--interval', '100ms')
    ctx.write_hive(sim.pty, delay=300, stop=1)
    svc = ctx.service()
    svc.wait_line('opened')
    time.sleep(1.0)
    sim.battery()
    svc.wait_line('on battery: dry-run power-off scheduled')
    time.sleep(1.5)  # fifteen more battery telegrams
    sim.mains()
    svc.wait_line('mains back: power-off cancelled')
    time.sleep(1.0)
    methods = [c['method'] for c in ctx.logind.calls()]
    check(methods == ['SetWallMessage', 'ScheduleShutdown', 'CancelScheduledShutdown'],
          f'logind saw {methods}')
    kind, usec = ctx.logind.calls('ScheduleShutdown')[0]['args']
    check(kind == 'dry-poweroff', f'scheduled {kind}')
    check(abs(usec - (now_usec() + 300e6)) < 10e6, 'the power-off is not 300 s after battery')
    check(len(svc.has('on battery')) == 1, 'more than one battery line:\n' + svc.log())
    check(svc.end() == 0, 'exit status after SIGTERM')
    check(svc.has('stopping on SIGTERM'), svc.log())


def aborting_off_keeps_the_power_off(ctx):
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=120, stop=0)
    svc = ctx.service()
    svc.wait_line('link established')
    sim.battery()
    svc.wait_line('power-off scheduled')
    sim.mains()
    svc.wait_line('stays pending, aborting is off')
    time.sleep(1.0)
    check(not ctx.logind.calls('CancelScheduledShutdown'), 'cancelled with aborting off')
    check(ctx.logind.pending(), 'nothing pending')
    check(svc.end() == 0, 'exit status')
    check(ctx.logind.pending(), 'the power-off ended with the service')


def a_refused_request_is_asked_again(ctx):
    ctx.logind.fail_with('ScheduleShutdown', 'org.freedesktop.DBus.Error.AccessDenied', 'refused')
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty)
    svc = ctx.service()
    svc.wait_line('link established')
    sim.battery()
    wait_for(lambda: len(ctx.logind.calls('ScheduleShutdown')) >= 5, 'five requests')
    check(len(svc.has('shutdown request failed')) == 1,
          'the repeated refusal flooded the log:\n' + svc.log())
    ctx.logind.fail_with('ScheduleShutdown')
    svc.wait_line('on battery: dry-run power-off scheduled')
    svc.wait_line('shutdown request accepted again after')


def forget_exclusive_open(pty):
    '''A real serial port forgets its exclusive flag when its last descriptor
    closes, also after a crash; a pseudo-terminal keeps it while its master
    lives. Clears it as that close would (needs root, who may open it).'''
    fd = os.open(pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.ioctl(fd, termios.TIOCNXCL)
    finally:
        os.close(fd)


def a_restart_adopts_its_pending_power_off(ctx):
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=600, stop=1)
    svc = ctx.service()
    svc.wait_line('link established')
    sim.battery()
    svc.wait_line('power-off scheduled')
    deadline = ctx.logind.scheduled()[1]
    svc.end(signal.SIGKILL)
    forget_exclusive_open(sim.pty)
    time.sleep(1.0)  # later battery telegrams would ask for a later deadline
    restarted = ctx.service()
    restarted.wait_line('is still pending: adopted')
    time.sleep(1.5)
    check(not ctx.logind.calls('ScheduleShutdown')[1:], 'the restart scheduled again')
    check(ctx.logind.scheduled()[1] == deadline, 'the deadline moved')
    sim.mains()
    restarted.wait_line('mains back: power-off cancelled')
    check(not ctx.logind.pending(), 'still pending after mains')


def a_foreign_power_off_is_never_cancelled(ctx):
    foreign = now_usec() + 90 * 1000000
    ctx.logind.schedule_as_administrator(foreign)
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=300, stop=1)
    svc = ctx.service()
    svc.wait_line('link established')
    sim.battery()
    svc.wait_line('comes first and stays')
    sim.mains()
    svc.wait_line('stays pending')
    time.sleep(0.5)
    check(not ctx.logind.calls('CancelScheduledShutdown'), 'cancelled a foreign power-off')
    check(ctx.logind.scheduled()[1] == foreign, 'the foreign power-off is gone')
    # A stale record of the service's own does not make it the service's.
    with open(os.path.join(ctx.runtime, 'scheduled-poweroff'), 'w', encoding='ascii') as f:
        f.write(f'{foreign + 1}\n')
    svc.end()
    again = ctx.service()
    again.wait_line('is no longer pending')
    check(ctx.logind.scheduled()[1] == foreign, 'the foreign power-off is gone')


def reload_takes_a_new_delay_a_new_port_and_survives_a_broken_file(ctx):
    first = ctx.simulator('--interval', '200ms')
    second = ctx.simulator('--interval', '200ms')
    ctx.write_hive('COM7', delay=300, stop=1, ports={'COM7': first.pty})
    svc = ctx.service()
    svc.wait_line('link established')
    check(svc.has(f'port COM7 opened ({first.pty})'), svc.log())

    ctx.write_hive('COM7', delay=45, stop=1, ports={'COM7': first.pty})
    svc.proc.send_signal(signal.SIGHUP)
    svc.wait_line('power-off 45 s after')
    check(len(svc.has('opened')) == 1, 'an unchanged port was reopened:\n' + svc.log())

    ctx.write_hive('COM7', delay=45, stop=1, ports={'COM7': second.pty})
    svc.proc.send_signal(signal.SIGHUP)
    svc.wait_line(f'port COM7 opened ({second.pty})')
    # The first port is free again: the service released it.
    with open(first.pty, 'rb', buffering=0):
        pass

    with open(ctx.hive, 'w', encoding='utf-8') as f:
        f.write('this is no registry file\n')
    svc.proc.send_signal(signal.SIGHUP)
    svc.wait_line('settings not reloaded, the running ones stay')
    second.battery()
    svc.wait_line('power-off scheduled')
    kind, usec = ctx.logind.calls('ScheduleShutdown')[0]['args']
    check(abs(usec - (now_usec() + 45e6)) < 10e6, 'the running delay of 45 s was not kept')
    check(svc.end() == 0, 'exit status')


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)


def a_broken_file_on_reload_keeps_the_running_settings(ctx):
    '''Whatever takes the settings file's place, a reload keeps the port and
    the delay in force, leaves the thing alone, never hangs and never runs
    out of memory (the service gets 1 GiB of address space here).'''
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive('COM7', delay=45, stop=1, ports={'COM7': sim.pty})
    svc = ctx.service(memory=1 << 30)
    svc.wait_line('link established')
    header_only = 'Windows Registry Editor Version 5.00\n\n'

    def write(text):
        def make(path):
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        return make

    def sparse(path):
        write(header_only)(path)
        os.truncate(path, 4 << 30)
    cases = [('a FIFO', os.mkfifo),
             ('an empty file', write('')),
             ('a file without the settings key', write(header_only)),
             ('a link to /dev/null', lambda p: os.symlink('/dev/null', p)),
             ('a link to /dev/zero', lambda p: os.symlink('/dev/zero', p)),
             ('a folder', os.mkdir),
             ('a sparse file of 4 GiB', sparse)]
    for what, make in cases:
        remove(ctx.hive)
        make(ctx.hive)
        said = len(svc.has('settings not reloaded'))
        svc.proc.send_signal(signal.SIGHUP)
        wait_for(lambda: len(svc.has('settings not reloaded')) > said,
                 lambda: f'{what}: no refusal; got:\n' + svc.log())
        check(svc.proc.poll() is None, f'{what}: the service ended:\n' + svc.log())
    check(os.path.getsize(ctx.hive) == 4 << 30, 'the file was written')
    remove(ctx.hive)
    write('')(ctx.hive)
    svc.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: len(svc.has('settings not reloaded')) > len(cases), 'the last refusal')
    check(os.path.getsize(ctx.hive) == 0, 'the empty file was written')
    sim.battery()
    svc.wait_line('power-off scheduled')
    _, usec = ctx.logind.calls('ScheduleShutdown')[0]['args']
    check(abs(usec - (now_usec() + 45e6)) < 10e6, 'the running delay of 45 s was not kept')
    check(len(svc.has('opened')) == 1, 'the port was reopened:\n' + svc.log())
    check(svc.end() == 0, 'exit status after SIGTERM')


def a_port_mapped_outside_dev_is_named_as_such(ctx):
    ctx.write_hive('COM7', ports={'COM7': '/etc/passwd'})
    svc = ctx.service()
    line = svc.wait_line('port COM7 not opened')[0]
    check('/etc/passwd' in line and 'not mapped' not in line, line)


def the_config_command_reads_and_starts_a_file_as_the_service_does(ctx):
    if not ctx.config_path:
        return
    sim = ctx.simulator('--interval', '200ms')
    # A device on a new file: the first-run values come with the mapping.
    made = ctx.config('--no-reload', 'set', 'port', sim.pty)
    check(made.returncode == 0, made.stderr)
    shown = ctx.config('show').stdout
    check('delay   300 s\n' in shown and 'abort   on\n' in shown, shown)
    # A REG_SZ without its terminating NUL is no port name for anyone.
    with open(ctx.hive, 'w', encoding='utf-8') as f:
        f.write('Windows Registry Editor Version 5.00\n\n'
                '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n'
                '"ComPort"=hex(1):43,00,4f,00,4d,00,39,00\n')
    shown = ctx.config('show').stdout
    check('port    none chosen: veltorad watches nothing' in shown, shown)
    # A device that is no serial port, or none at all, is a bad value.
    for device in ['/dev/null', '/dev/veltora-none']:
        bad = ctx.config('--no-reload', 'set', 'port', device)
        check(bad.returncode == 2 and bad.stderr.startswith(f'veltora-config: {device}: ') and
              bad.stderr.count('\n') == 1, f'{device}: {bad.returncode} {bad.stderr!r}')
    zero = ctx.config('--no-reload', 'set', 'delay', '0')
    check(zero.returncode == 0 and zero.stderr.startswith('veltora-config: warning: a delay of 0 s'),
          repr(zero.stderr))
    if os.geteuid() == 0 and not ctx.user:
        # Anyone may read a readable file; what cannot be written says why,
        # with the program's name and without a system error number.
        os.chmod(ctx.work, 0o755)
        os.chmod(ctx.hive, 0o644)
        def as_nobody(*args):
            return subprocess.run(['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups',
                                   ctx.config_path, *args], env=dict(os.environ, VELTORA_HIVE=ctx.hive),
                                  capture_output=True, text=True, check=False)
        shown = as_nobody('show')
        denied = as_nobody('--no-reload', 'set', 'abort', 'off')
        check(shown.returncode == 0 and 'delay   0 s' in shown.stdout, shown.stdout + shown.stderr)
        check(denied.returncode == 1 and all(line.startswith('veltora-config: ') and '(error' not in line
                                             for line in denied.stderr.splitlines()), denied.stderr)


def serial_consoles():
    '''The ttyS devices this machine uses as its console, as the kernel says.'''
    names = set()
    with open('/proc/cmdline', encoding='utf-8') as f:
        names |= {w[len('console='):].split(',')[0] for w in f.read().split() if w.startswith('console=')}
    try:
        with open('/sys/class/tty/console/active', encoding='utf-8') as f:
            names |= set(f.read().split())
    except OSError:
        pass
    return {'/dev/' + n for n in names if n.startswith('ttyS')}


def nothing_is_opened_until_a_port_is_chosen(ctx):
    '''As installed (an empty settings file) the service opens no port, not
    even the default COM1, which may be the serial console; a chosen port is
    opened at the next reload. veltora-config ports names the console.'''
    notify = NotifySocket(ctx.work)
    sim = ctx.simulator('--interval', '200ms')
    open(ctx.hive, 'w', encoding='utf-8').close()
    if ctx.user:
        shutil.chown(ctx.hive, ctx.user, ctx.user)
    svc = ctx.service(env={'NOTIFY_SOCKET': notify.path})
    svc.wait_line('no port chosen yet')
    wait_for(lambda: 'READY=1' in notify.messages, 'READY=1')
    check(any(m.startswith('STATUS=no port chosen') for m in notify.messages), f'{notify.messages}')
    # Another setting chooses no port.
    if ctx.config_path:
        other = ctx.config('--no-reload', 'set', 'delay', '120')
        check(other.returncode == 0 and 'none chosen' in other.stdout, f'{other}')
    svc.proc.send_signal(signal.SIGHUP)
    svc.wait_line('still no port chosen')
    check(not svc.has('port COM1') and not svc.has('opened'), svc.log())
    if ctx.config_path:
        made = ctx.config('--no-reload', 'set', 'port', sim.pty)
        check(made.returncode == 0, made.stderr)
    else:
        ctx.write_hive(sim.pty)
    svc.proc.send_signal(signal.SIGHUP)
    svc.wait_line('settings reloaded: port')
    svc.wait_line('link established')
    check(svc.end() == 0, 'exit status after SIGTERM')
    # Stopped while waiting, it ends at once and cleanly.
    open(ctx.hive, 'w', encoding='utf-8').close()
    idle = ctx.service()
    idle.wait_line('no port chosen yet')
    check(idle.end() == 0, 'exit status of a waiting service')
    if ctx.config_path:
        listed = ctx.config('ports').stdout
        for console in serial_consoles():
            for line in listed.splitlines():
                if line.startswith(console + ' '):
                    check('serial console' in line, f'{console} is the console: {line!r}')


def the_state_shows_in_the_status_and_for_scripts(ctx):
    '''STATUS= and veltora-config status tell the link, mains or battery
    since when and a pending power-off; each state has its exit status.'''
    if not ctx.config_path:
        return
    notify = NotifySocket(ctx.work)
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=300, stop=1)
    svc = ctx.service(env={'NOTIFY_SOCKET': notify.path})
    svc.wait_line('link established')

    def status(code, *texts):
        def reached():
            got = ctx.config('status')
            return got if got.returncode == code and all(t in got.stdout for t in texts) else None
        return wait_for(reached, lambda: f'status {code} {texts}: {ctx.config("status")}')

    def notified(*texts):
        wait_for(lambda: any(m.startswith('STATUS=') and all(t in m for t in texts)
                             for m in notify.messages), lambda: f'STATUS= with {texts}: {notify.messages}')
    status(0, 'on mains since ', 'DRY RUN')
    notified('on mains since ')
    sim.battery()
    svc.wait_line('power-off scheduled')
    status(7, 'ON BATTERY since ', 'power-off at ')
    notified('ON BATTERY since ', 'power-off at ')
    sim.mains()
    svc.wait_line('mains back')
    status(0, 'on mains since ')
    sim.stop()
    svc.wait_line('link lost')
    status(5, 'link lost')
    check(svc.end() == 0, 'exit status')
    status(3, 'not running')


def the_dry_run_setting_is_said_at_start_and_undone(ctx):
    '''veltora-config set dry-run on makes the service rehearse, says so at
    its start and in its status; off makes the next start real again, and a
    rehearsal left pending never stands for a real power-off.'''
    if not ctx.config_path:
        return
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=300, stop=0)
    made = ctx.config('--no-reload', 'set', 'dry-run', 'on')
    check(made.returncode == 0 and 'dry-run on' in made.stdout, made.stdout + made.stderr)
    svc = ctx.service(real=True)
    svc.wait_line('DRY RUN: a power-off is only rehearsed')
    sim.battery()
    svc.wait_line('dry-run power-off scheduled')
    check(ctx.logind.scheduled()[0] == 'dry-poweroff', f'{ctx.logind.scheduled()}')
    shown = ctx.config('status')
    check(shown.returncode == 7 and 'DRY RUN' in shown.stdout, f'{shown}')
    refused = ctx.config('--no-reload', 'set', 'dry-run', 'off')
    check(refused.returncode == 1 and 'pending' in refused.stderr, f'{refused}')
    sim.mains()  # aborting is off: the rehearsal stays pending
    svc.wait_line('stays pending')
    check(svc.end() == 0, 'exit status')
    undone = ctx.config('--no-reload', 'set', 'dry-run', 'off')
    check(undone.returncode == 0 and 'dry-run' not in undone.stdout, f'{undone}')
    again = ctx.service(real=True)
    again.wait_line('is called off: the dry-run mode changed')
    check(not again.has('DRY RUN') and not again.has('adopted'), again.log())
    sim.battery()
    again.wait_line('on battery: power-off scheduled')
    check(ctx.logind.scheduled()[0] == 'poweroff', f'{ctx.logind.scheduled()}')
    check(again.end() == 0, 'exit status')


class SystemdMock:
    '''dbusmock's systemd manager on the private system bus, with the two
    hook targets.'''

    def __init__(self, bus):
        self.proc = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--system', '-t', 'systemd'],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = bus
        wait_for(lambda: bus.name_has_owner('org.freedesktop.systemd1'), 'the systemd mock', 30)
        self.obj = bus.get_object('org.freedesktop.systemd1', '/org/freedesktop/systemd1')
        for unit in ('veltora-on-battery.target', 'veltora-link-lost.target'):
            self.obj.AddMockUnit(unit, dbus_interface=MOCK_IFACE)

    def active(self, unit):
        path = self.obj.GetUnit(unit, dbus_interface='org.freedesktop.systemd1.Manager')
        return str(self.bus.get_object('org.freedesktop.systemd1', path).Get(
            'org.freedesktop.systemd1.Unit', 'ActiveState',
            dbus_interface='org.freedesktop.DBus.Properties'))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def the_hook_targets_follow_the_power_and_the_link(ctx):
    '''veltora-on-battery.target runs from battery to mains,
    veltora-link-lost.target while the link is lost.'''
    systemd = SystemdMock(ctx.logind.bus)
    ctx.cleanups.append(systemd.stop)
    battery, link = 'veltora-on-battery.target', 'veltora-link-lost.target'
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty, delay=300, stop=1)
    # Keep-alives wake the service, so the lost link is seen within seconds.
    svc = ctx.service(env={'WATCHDOG_USEC': '1000000'})
    svc.wait_line('link established')
    sim.battery()
    wait_for(lambda: systemd.active(battery) == 'active', lambda: 'battery target started:\n' + svc.log())
    check(systemd.active(link) == 'inactive', 'the link target')
    sim.proc.send_signal(signal.SIGSTOP)  # silent on battery: both run
    wait_for(lambda: systemd.active(link) == 'active', lambda: 'link target started:\n' + svc.log())
    check(systemd.active(battery) == 'active', 'the battery target stays while the link is lost')
    sim.proc.send_signal(signal.SIGCONT)
    wait_for(lambda: systemd.active(link) == 'inactive', 'link target stopped')
    sim.mains()
    wait_for(lambda: systemd.active(battery) == 'inactive', lambda: 'battery target stopped:\n' + svc.log())
    check(svc.end() == 0, 'exit status')


def a_nut_port_opens_the_sandbox_toward_its_server_only(ctx):
    '''set port nut://... is taken, maps the address to a COM name and
    writes the unit drop-in that lets the service reach that server only;
    a serial port removes it again.'''
    if not ctx.config_path:
        return
    dropins = os.path.join(ctx.work, 'veltorad.service.d')
    if ctx.user:
        os.makedirs(dropins)
        shutil.chown(dropins, ctx.user, ctx.user)
    env = dict(os.environ, VELTORA_HIVE=ctx.hive, VELTORAD_DROPIN_DIRECTORY=dropins)

    def config(*args):
        return subprocess.run([*as_user(ctx.user), ctx.config_path, *args], env=env,
                              capture_output=True, text=True, check=False)
    made = config('set', 'port', 'nut://127.0.0.1:3493/ups')
    check(made.returncode == 0 and '-> nut://127.0.0.1:3493/ups' in made.stdout, f'{made}')
    with open(os.path.join(dropins, '50-veltora-nut.conf'), encoding='utf-8') as f:
        text = f.read()
    for line in ['PrivateNetwork=no', 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6',
                 'IPAddressAllow=127.0.0.1\n']:
        check(line in text, f'{line!r} in {text!r}')
    bad = config('set', 'port', 'nut://nas/ups/extra')
    check(bad.returncode == 2 and bad.stderr.count('\n') == 1, f'{bad}')
    sim = ctx.simulator('--interval', '200ms')
    back = config('set', 'port', sim.pty)
    check(back.returncode == 0 and not os.listdir(dropins), f'{back} {os.listdir(dropins)}')


def ready_and_watchdog_reach_the_service_manager(ctx):
    notify = NotifySocket(ctx.work)
    sim = ctx.simulator('--interval', '1s')
    ctx.write_hive(sim.pty)
    svc = ctx.service(env={'NOTIFY_SOCKET': notify.path, 'WATCHDOG_USEC': '400000'})
    wait_for(lambda: 'READY=1' in notify.messages, 'READY=1')
    status = [m for m in notify.messages if m.startswith('STATUS=')]
    check(status and 'watching' in status[0], f'status {status}')
    wait_for(lambda: notify.messages.count('WATCHDOG=1') >= 3, 'three WATCHDOG=1')
    svc.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: 'RELOADING=1' in notify.messages, 'RELOADING=1')
    svc.end()
    # The datagram may still wait for the reading thread.
    wait_for(lambda: 'STOPPING=1' in notify.messages, lambda: f'STOPPING=1 in {notify.messages}', 5)


def a_lost_and_returning_link_are_logged_once_each(ctx):
    sim = ctx.simulator('--interval', '200ms', '--script', 'mains 2s, silent 7s, mains')
    ctx.write_hive(sim.pty)
    svc = ctx.service()
    svc.wait_line('link established: telegrams arrive')
    svc.wait_line('link lost: no telegram for 5 s')
    svc.wait_line('link back: telegrams arrive again')
    check(len(svc.has('link lost')) == 1, 'the lost link was logged more than once:\n' + svc.log())


def a_port_has_one_owner(ctx):
    sim = ctx.simulator('--interval', '200ms')
    ctx.write_hive(sim.pty)
    owner = ctx.service()
    owner.wait_line('opened')
    second = ctx.service()
    line = second.wait_line('cannot open serial port')[0]
    check(f'held by process {owner.proc.pid}' in line, f'the holder is not named: {line}')
    # Once the owner is gone, the port is picked up within the retry time.
    check(owner.end() == 0, 'the owner did not end cleanly')
    second.wait_line('serial port opened after 1 failed attempt')
    second.wait_line(f'port {sim.pty} opened')
    check(second.end() == 0, 'the second service did not end cleanly')


def the_config_command_maps_a_device_and_the_service_takes_it(ctx):
    if not ctx.config_path:
        return
    first = ctx.simulator('--interval', '200ms')
    second = ctx.simulator('--interval', '200ms')
    ctx.write_hive(first.pty, delay=300, stop=1)
    config = ctx.config
    bad = [config('set', 'delay', '-1'), config('set', 'abort', 'maybe'),
           config('set', 'port', 'LPT1'), config('set', 'colour', 'red'), config('bogus')]
    check(all(r.returncode == 2 and r.stderr.count('\n') == 1 for r in bad),
          'a bad value is not one line and status 2: ' + repr([(r.returncode, r.stderr) for r in bad]))
    svc = ctx.service()
    svc.wait_line('opened')
    mapped = config('set', 'port', second.pty, 'delay', '90', 'abort', 'off')
    check(mapped.returncode == 0, mapped.stderr)
    name = mapped.stdout.split(' -> ')[0]
    check(name.startswith('COM'), mapped.stdout)
    shown = config('show').stdout
    check(f'port    {name} -> {second.pty}' in shown and 'delay   90 s' in shown and
          'abort   off' in shown, shown)
    svc.proc.send_signal(signal.SIGHUP)  # what systemctl reload does
    svc.wait_line(f'port {name} opened ({second.pty})')
    again = config('map', second.pty)
    check(again.returncode == 0 and f'{name} -> ' in again.stdout, again.stdout)


def a_nut_port_is_watched_like_a_serial_one(ctx):
    '''A port mapped to nut://: Debian's upsd serving NUT's dummy-ups.'''
    if os.geteuid() != 0:
        print('skipped: upsd and dummy-ups are started as root')
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'nut'))
    from dummy_ups_server import NutServer  # pylint: disable=import-outside-toplevel
    # Its own folder: the daemons run as the nut user.
    server = NutServer(tempfile.mkdtemp(prefix='veltorad-test-nut.'))
    ctx.cleanups.append(lambda: shutil.rmtree(server.folder, ignore_errors=True))
    ctx.cleanups.append(server.stop)
    server.start('OL')
    ctx.write_hive('COM9', delay=300, stop=1, ports={'COM9': server.url})
    # The link watchdog waits for the loop's next wake-up, up to a minute
    # after it is due; keep-alives every 200 ms bring it at once.
    svc = ctx.service(env={'WATCHDOG_USEC': '400000'})
    svc.wait_line(f'opened ({server.url})')
    check(svc.has('settings: port COM9, power-off 300 s'), svc.log())
    svc.wait_line('no user in the address (nut://user@host/ups); watching without login: '
                  'the primary will not wait for this machine')
    svc.wait_line('link established')
    server.set_status('OB DISCHRG')
    svc.wait_line('on battery: dry-run power-off scheduled')
    server.set_status('OL')
    svc.wait_line('mains back: power-off cancelled')
    server.stop_upsd()
    svc.wait_line('link lost')
    check(svc.end() == 0, 'exit status after SIGTERM')


def _nut_server(ctx, primary=False):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'nut'))
    from dummy_ups_server import NutServer  # pylint: disable=import-outside-toplevel
    server = NutServer(tempfile.mkdtemp(prefix='veltorad-test-nut.'))
    ctx.cleanups.append(lambda: shutil.rmtree(server.folder, ignore_errors=True))
    ctx.cleanups.append(server.stop)
    server.start('OL')
    if primary:
        server.start_primary()
    return server


def _password_file(ctx, mode):
    path = os.path.join(ctx.work, 'nut.password')
    with open(path, 'w', encoding='ascii') as f:
        f.write('secondary-pw\n')
    os.chmod(path, mode)
    if ctx.user:
        shutil.chown(path, ctx.user, ctx.user)
    return path


def _schedules(ctx):
    """(seconds from now, wall message) of each ScheduleShutdown so far."""
    walls = [c['args'][0] for c in ctx.logind.calls('SetWallMessage')]
    return [(round((c['args'][1] - now_usec()) / 1e6), wall)
            for c, wall in zip(ctx.logind.calls('ScheduleShutdown'), walls)]


def a_nut_secondary_is_waited_for_and_goes_at_the_primarys_fsd(ctx):
    '''Logged in as a secondary, the primary's upsmon counts it; its
    "upsmon -c fsd" means power off now; the login ends with the service.'''
    if os.geteuid() != 0:
        print('skipped: upsd and dummy-ups are started as root')
        return
    server = _nut_server(ctx, primary=True)
    url = server.url.replace('nut://', 'nut://veltora@')
    ctx.write_hive('COM9', delay=300, stop=1, ports={'COM9': url})
    svc = ctx.service(env={'WATCHDOG_USEC': '400000',
                           'VELTORA_NUT_PASSWORD': _password_file(ctx, 0o600)})
    svc.wait_line('logged in as veltora: the primary waits for this machine')
    wait_for(lambda: len(server.clients() or []) == 2, lambda: f'two clients: {server.clients()}')
    server.set_status('OB DISCHRG')
    svc.wait_line('(in 300 s)')
    server.primary_fsd()
    svc.wait_line('(in 0 s)')
    times = _schedules(ctx)
    check(len(times) == 2 and abs(times[1][0]) <= 2 and 'USV-Server erzwingt' in times[1][1],
          f'schedules {times}')
    check(svc.end() == 0, 'exit status after SIGTERM')
    wait_for(lambda: len(server.clients() or []) == 1, lambda: f'one client: {server.clients()}')


def a_low_battery_or_a_server_lost_on_battery_powers_off_at_once(ctx):
    '''OB LB: power off now; OB: the delay; upsd gone on battery: power off
    after the deadtime, on mains: nothing. A password others can read is
    refused, and the service watches all the same.'''
    if os.geteuid() != 0:
        print('skipped: upsd and dummy-ups are started as root')
        return
    server = _nut_server(ctx)
    url = server.url.replace('nut://', 'nut://veltora@') + '?deadtime=3'
    ctx.write_hive('COM9', delay=300, stop=1, ports={'COM9': url})
    password = _password_file(ctx, 0o644)
    svc = ctx.service(env={'WATCHDOG_USEC': '400000', 'VELTORA_NUT_PASSWORD': password})
    svc.wait_line(f'{password}: group or others may read it (owner ')
    check(svc.has('mode 0644): refused; chmod 600 it; watching without login'), svc.log())
    svc.wait_line('link established')
    check(server.clients() == [], f'clients {server.clients()}')

    server.set_status('OB LB')
    svc.wait_line('(in 0 s)')
    check('Akku fast leer' in _schedules(ctx)[0][1], f'schedules {_schedules(ctx)}')
    server.set_status('OL')
    svc.wait_line('mains back: power-off cancelled')

    # On mains, a lost server is a lost link only.
    server.stop_upsd()
    svc.wait_line('link lost')
    time.sleep(5)
    check(len(_schedules(ctx)) == 1 and not svc.has('unheard'), svc.log())
    server.start_upsd()
    server.set_status('OB')
    svc.wait_line('(in 300 s)')
    server.stop_upsd()
    svc.wait_line('on battery and unheard for more than 3 s: the power-off cannot wait')
    wait_for(lambda: len(_schedules(ctx)) == 3, 'the immediate power-off')
    seconds, wall = _schedules(ctx)[2]
    check(abs(seconds) <= 2 and 'nicht mehr erreichbar' in wall, f'schedules {_schedules(ctx)}')
    check(svc.end() == 0, 'exit status after SIGTERM')


SCENARIOS = [battery_then_mains_under_a_flood, aborting_off_keeps_the_power_off,
             a_refused_request_is_asked_again, a_restart_adopts_its_pending_power_off,
             a_foreign_power_off_is_never_cancelled,
             reload_takes_a_new_delay_a_new_port_and_survives_a_broken_file,
             a_broken_file_on_reload_keeps_the_running_settings,
             a_port_mapped_outside_dev_is_named_as_such,
             the_config_command_reads_and_starts_a_file_as_the_service_does,
             nothing_is_opened_until_a_port_is_chosen,
             the_state_shows_in_the_status_and_for_scripts,
             the_dry_run_setting_is_said_at_start_and_undone,
             the_hook_targets_follow_the_power_and_the_link,
             a_nut_port_opens_the_sandbox_toward_its_server_only,
             ready_and_watchdog_reach_the_service_manager,
             a_lost_and_returning_link_are_logged_once_each, a_port_has_one_owner,
             the_config_command_maps_a_device_and_the_service_takes_it,
             a_nut_port_is_watched_like_a_serial_one,
             a_nut_secondary_is_waited_for_and_goes_at_the_primarys_fsd,
             a_low_battery_or_a_server_lost_on_battery_powers_off_at_once]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--veltorad', required=True)
    parser.add_argument('--upssim', required=True)
    parser.add_argument('--as-user', help='run the service and the simulator as this user')
    parser.add_argument('--config', help='veltora-config, for its scenario')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args()
    if not os.environ.get('VELTORA_PRIVATE_BUS'):
        sys.exit('veltorad_test.py: run under run_with_private_bus.sh; on the real system '
                 'bus it would schedule real shutdowns')
    logind = Logind()
    passed = failed = 0
    for scenario in SCENARIOS:
        if args.names and not any(n in scenario.__name__ for n in args.names):
            continue
        logind.clear()
        with tempfile.TemporaryDirectory(prefix='veltorad-test.') as work:
            ctx = Context(args, logind, work)
            try:
                scenario(ctx)
                passed += 1
                print(f'ok: {scenario.__name__}', flush=True)
            except Exception:  # pylint: disable=broad-except
                failed += 1
                print(f'FAILED: {scenario.__name__}', flush=True)
                traceback.print_exc()
            finally:
                for cleanup in reversed(ctx.cleanups):
                    try:
                        cleanup()
                    except Exception:  # pylint: disable=broad-except
                        pass
    print(f'{passed} passed, {failed} failed')
    sys.exit(1 if failed or not passed else 0)


if __name__ == '__main__':
    main()
