#!/usr/bin/python3
"""The veltora NUT driver among Debian's own NUT programs, on loopback.

upsdrvctl starts the driver on a simulated UPS (veltora-upssim on a
pseudo-terminal), upsd serves it on a free port of 127.0.0.1, upsc reads
ups.status, and a secondary upsmon records its SHUTDOWNCMD. Everything runs
from a private config folder, inside a private mount namespace with its own
/run (upsmon always writes /run/nut/upsmon.pid), and is stopped by pid.

Usage: nut_chain_test.py <veltora driver> <veltora-upssim>
Exit status 77 (skipped) without root.
"""

import grp
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import time

DELAY = 4  # shutdown_delay in seconds


def private_namespace():
    if os.environ.get('VELTORA_NUT_NAMESPACE') == '1':
        return
    if os.geteuid() != 0:
        print('skipped: needs root for a private mount namespace and NUT\'s daemons')
        sys.exit(77)
    script = ('mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0770 /run/nut && '
              'VELTORA_NUT_NAMESPACE=1 exec "$0" "$@"')
    os.execvp('unshare', ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', script,
                          sys.executable, *sys.argv])


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(interval)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class Chain:
    def __init__(self, driver, upssim):
        self.dir = tempfile.mkdtemp(prefix='veltora-nut-')
        self.conf = os.path.join(self.dir, 'etc')
        self.state = os.path.join(self.dir, 'state')
        os.mkdir(self.conf, 0o755)
        os.mkdir(self.state, 0o770)
        # The driver and upsd run as NUT's user, as Debian starts them.
        self.nut_uid = pwd.getpwnam('nut').pw_uid
        self.nut_gid = grp.getgrnam('nut').gr_gid
        os.chmod(self.dir, 0o755)
        os.chown(self.state, self.nut_uid, self.nut_gid)
        self.port = free_port()
        self.driver = driver
        self.upssim = upssim
        self.shutdown_log = os.path.join(self.dir, 'shutdown.log')
        self.env = {**os.environ, 'NUT_CONFPATH': self.conf, 'NUT_STATEPATH': self.state,
                    'NUT_ALTPIDPATH': self.state, 'NUT_PIDPATH': self.state,
                    'VELTORA_HIVE': os.path.join(self.dir, 'veltora.reg')}
        self.procs = {}

    # --- processes ----------------------------------------------------------

    def spawn(self, name, argv, **kwargs):
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                start_new_session=True, **kwargs)
        self.procs[name] = proc
        return proc

    def stop(self, name):
        proc = self.procs.pop(name, None)
        if proc is None or proc.poll() is not None:
            return
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

    def driver_pid(self):
        try:
            with open(self.pidfile(), encoding='ascii') as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def pidfile(self):
        return os.path.join(self.state, 'veltora-ups.pid')

    def socket_path(self):
        return os.path.join(self.state, 'veltora-ups')

    def close(self):
        pid = self.driver_pid()
        if pid is not None and alive(pid):
            os.kill(pid, signal.SIGTERM)
        for name in list(self.procs):
            self.stop(name)

    # --- set-up ---------------------------------------------------------------

    def write(self, name, text, mode=0o640):
        path = os.path.join(self.conf, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, 0, self.nut_gid)
        return path

    def redirect_ports(self, names):
        """A settings file whose Ports key sends the names to the simulator, as a
        dialout member could write it; the driver must not follow it."""
        lines = ['Windows Registry Editor Version 5.00', '',
                 '[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]']
        lines += [f'"{name}"="{self.pty}"' for name in names]
        with open(self.env['VELTORA_HIVE'], 'w', encoding='utf-8') as f:
            f.write('\r\n'.join(lines) + '\r\n')

    def start_simulator(self):
        sim = self.spawn('upssim', [self.upssim, '--interval', '250ms'],
                         stdout=subprocess.PIPE, text=True)
        self.pty = sim.stdout.readline().strip()
        assert self.pty.startswith('/dev/'), f'simulator printed {self.pty!r}'

    def configure(self):
        driver_dir = os.path.dirname(os.path.abspath(self.driver))
        self.write('nut.conf', 'MODE=netserver\n')
        self.write('ups.conf', f'driverpath = {driver_dir}\nmaxretry = 1\n\n'
                               f'[ups]\n  driver = veltora\n  port = {self.pty}\n'
                               f'  shutdown_delay = {DELAY}\n  abort_on_mains = 1\n'
                               '  desc = "simulated UPS"\n')
        self.write('upsd.conf', f'LISTEN 127.0.0.1 {self.port}\nMAXAGE 15\n')
        self.write('upsd.users', '[watcher]\n  password = secret\n  upsmon secondary\n')
        record = self.write('record-shutdown.sh',
                            f'#!/bin/sh\necho shutdown >> {self.shutdown_log}\n', 0o755)
        self.write('upsmon.conf', f'MONITOR ups@127.0.0.1:{self.port} 1 watcher secret secondary\n'
                                  'MINSUPPLIES 1\nRUN_AS_USER root\n'
                                  f'SHUTDOWNCMD "{record}"\nPOLLFREQ 1\nPOLLFREQALERT 1\n'
                                  # No primary here: the secondary waits only
                                  # HOSTSYNC for one to set FSD.
                                  'DEADTIME 15\nFINALDELAY 0\nHOSTSYNC 2\n'
                                  f'POWERDOWNFLAG {os.path.join(self.state, "killpower")}\n')

    def upsdrvctl(self, *args):
        # The driver goes to the background and leaves this pipe: a driver
        # that kept it would hang here until the timeout.
        return subprocess.run(['upsdrvctl', *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30, check=False)

    def start_upsd(self):
        self.spawn('upsd', ['/lib/nut/upsd', '-F'],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def status(self):
        out = subprocess.run(['upsc', f'ups@127.0.0.1:{self.port}', 'ups.status'],
                             env=self.env, capture_output=True, text=True, timeout=10,
                             check=False)
        if out.returncode == 0:
            return out.stdout.strip()
        # upsc may say something about SSL before the error itself.
        lines = out.stderr.strip().splitlines()
        return lines[-1] if lines else f'upsc failed ({out.returncode})'

    def expect(self, wanted, timeout=20.0):
        wait_for(f'ups.status {wanted!r} (last: {self.status()!r})',
                 lambda: self.status() == wanted, timeout=timeout, interval=0.1)

    def shutdowns(self):
        try:
            with open(self.shutdown_log, encoding='ascii') as f:
                return f.read().count('shutdown')
        except FileNotFoundError:
            return 0

    def simulator(self, sig):
        os.kill(self.procs['upssim'].pid, sig)


def run(chain):
    chain.start_simulator()
    chain.configure()
    chain.redirect_ports(['/dev/veltora-no-such-port', 'ups'])

    # A bad setting or a port that will not open: one line, exit status 1,
    # nothing left behind. The settings file's Ports key has no say: the
    # ports it redirects to the simulator stay what ups.conf names.
    for extra, expected in (('shutdown_delay=5m', '"5m" is not a number of seconds'),
                            ('port=/dev/veltora-no-such-port', 'No such file or directory'),
                            ('port=ups', 'names no serial device'),
                            ('baudrate=2400', "'baudrate' is not a setting")):
        bad = subprocess.run([chain.driver, '-a', 'ups', '-x', extra], env=chain.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=30, check=False)
        lines = bad.stderr.strip().splitlines()
        assert bad.returncode == 1 and len(lines) == 1 and expected in lines[0], \
            f'-x {extra}: status {bad.returncode}, stderr {bad.stderr!r}'
        assert not os.path.exists(chain.socket_path()) and chain.driver_pid() is None
    print('bad settings and ports: one line, status 1')

    started = chain.upsdrvctl('start', 'ups')
    assert started.returncode == 0, f'upsdrvctl start: {started.stdout}{started.stderr}'
    pid = chain.driver_pid()
    assert pid is not None and alive(pid), 'the driver wrote no pid file'
    assert os.path.exists(chain.socket_path()), 'the driver socket is missing'
    assert os.stat(chain.socket_path()).st_uid == chain.nut_uid, 'the socket is not the nut user\'s'
    with open(f'/proc/{pid}/status', encoding='ascii') as f:
        uid = next(line.split()[1] for line in f if line.startswith('Uid:'))
    assert int(uid) == chain.nut_uid, f'the driver runs as uid {uid}, not as nut'
    print(f'upsdrvctl started the driver (pid {pid})')

    chain.start_upsd()
    chain.expect('OL')
    print('upsd serves OL')

    chain.spawn('upsmon', ['/lib/nut/upsmon', '-F'],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)  # upsmon's first polls see OL

    # Battery: OB at once, OB LB after the delay; the secondary shuts down
    # only then.
    chain.simulator(signal.SIGUSR1)
    on_battery = time.monotonic()
    chain.expect('OB', timeout=5)
    assert chain.shutdowns() == 0, 'upsmon shut down on OB alone'
    chain.expect('OB LB', timeout=DELAY + 5)
    assert time.monotonic() - on_battery >= DELAY - 0.5, 'LB came before the delay'
    print('OL -> OB -> OB LB after the delay')
    wait_for('the secondary upsmon\'s SHUTDOWNCMD', lambda: chain.shutdowns() > 0, timeout=15)
    print('the secondary upsmon ran its SHUTDOWNCMD after OB LB')
    chain.stop('upsmon')

    # Mains back: OL. Battery and mains again within the delay: no LB.
    chain.simulator(signal.SIGUSR2)
    chain.expect('OL', timeout=5)
    chain.simulator(signal.SIGUSR1)
    chain.expect('OB', timeout=5)
    chain.simulator(signal.SIGUSR2)
    chain.expect('OL', timeout=5)
    end = time.monotonic() + DELAY + 1
    while time.monotonic() < end:
        status = chain.status()
        assert status == 'OL', f'after mains returned: {status!r}'
        time.sleep(0.2)
    print('mains back before the delay: OL, and no LB')

    # A quiet line: stale data, then fresh again.
    chain.simulator(signal.SIGSTOP)
    chain.expect('Error: Data stale', timeout=15)
    chain.simulator(signal.SIGCONT)
    chain.expect('OL', timeout=10)
    print('stale while the line is quiet, OL when telegrams resume')

    # upsd restarts and connects again.
    chain.stop('upsd')
    chain.start_upsd()
    chain.expect('OL', timeout=20)
    print('served again after upsd restarted')

    stopped = chain.upsdrvctl('stop', 'ups')
    assert stopped.returncode == 0, f'upsdrvctl stop: {stopped.stdout}{stopped.stderr}'
    wait_for('the driver to end', lambda: not alive(pid), timeout=10)
    assert not os.path.exists(chain.socket_path()), 'SIGTERM left the socket'
    assert not os.path.exists(chain.pidfile()), 'SIGTERM left the pid file'
    print('SIGTERM removed the socket and the pid file')


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    private_namespace()
    chain = Chain(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    try:
        run(chain)
    finally:
        chain.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
