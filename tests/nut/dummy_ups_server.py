#!/usr/bin/python3
"""A private NUT server for tests: Debian's upsd serving NUT's own dummy-ups
driver, whose status the test sets by rewriting the driver's .dev file.

Everything lives in one folder of the caller's (configuration, state, the
.dev file, logs, pids); upsd listens on a free port of 127.0.0.1 only. Nothing
of the machine's own NUT is read or touched, and no upsmon is started, so
/run/nut stays as it is. Every process is stopped by its pid.

As a module: NutServer(folder).start(), .set_status('OB LB'), .stop_upsd(),
.start_upsd(), .stop_driver(), .start_driver(), .stop(). As a program, for tests in other languages:

    dummy_ups_server.py start FOLDER      prints the port, leaves it running
    dummy_ups_server.py status FOLDER 'OB LB'
    dummy_ups_server.py stop-upsd FOLDER | start-upsd FOLDER
    dummy_ups_server.py stop-driver FOLDER | start-driver FOLDER | stop FOLDER
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

UPS = 'ups'
NUT_LIB = '/lib/nut'
# Known to this private upsd only: a secondary for the client under test and
# the primary that a test's upsmon logs in as.
USERS = {'veltora': ('secondary-pw', 'secondary'), 'primary': ('primary-pw', 'primary')}
# upsmon's notices go nowhere: no wall message leaves the test.
NOTIFY_EVENTS = ('ONLINE', 'ONBATT', 'LOWBATT', 'FSD', 'COMMOK', 'COMMBAD', 'SHUTDOWN',
                 'REPLBATT', 'NOCOMM', 'NOPARENT')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for(check, what, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(interval)
    raise RuntimeError(f'timed out waiting for {what}')


class NutServer:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.conf = os.path.join(self.folder, 'etc')
        self.state = os.path.join(self.folder, 'state')
        self.dev = os.path.join(self.conf, UPS + '.dev')
        self.pids = os.path.join(self.folder, 'pids')
        self.port_file = os.path.join(self.folder, 'port')

    # --- set-up ---------------------------------------------------------------

    @property
    def port(self):
        with open(self.port_file, encoding='ascii') as f:
            return int(f.read())

    @property
    def url(self):
        return f'nut://127.0.0.1:{self.port}/{UPS}'

    def env(self):
        return {**os.environ, 'NUT_CONFPATH': self.conf, 'NUT_STATEPATH': self.state,
                'NUT_ALTPIDPATH': self.state, 'NUT_PIDPATH': self.state}

    def start(self, status='OL'):
        os.makedirs(self.conf, 0o755, exist_ok=True)
        os.makedirs(self.state, 0o770, exist_ok=True)
        # The daemons drop to the nut user; it must reach its state and .dev.
        os.chmod(self.folder, 0o755)
        shutil.chown(self.state, 'nut', 'nut')
        port = free_port()
        with open(self.port_file, 'w', encoding='ascii') as f:
            f.write(str(port))
        files = {
            'nut.conf': 'MODE=netserver\n',
            'ups.conf': (f'[{UPS}]\n  driver = dummy-ups\n  port = {self.dev}\n'
                         '  pollinterval = 1\n  desc = "test UPS"\n'),
            # Stale data shows after 5 s rather than upsd's usual 15.
            'upsd.conf': f'LISTEN 127.0.0.1 {port}\nMAXAGE 5\n',
            'upsd.users': ''.join(f'[{user}]\n  password = {password}\n  upsmon {role}\n'
                                  for user, (password, role) in USERS.items()),
        }
        for name, text in files.items():
            with open(os.path.join(self.conf, name), 'w', encoding='utf-8') as f:
                f.write(text)
        os.chmod(os.path.join(self.conf, 'upsd.users'), 0o640)
        shutil.chown(os.path.join(self.conf, 'upsd.users'), 'root', 'nut')
        self.set_status(status)
        self.start_driver()
        self.start_upsd()
        return port

    def start_driver(self):
        self._spawn('dummy-ups', [f'{NUT_LIB}/dummy-ups', '-a', UPS, '-F'])
        wait_for(lambda: any(n.startswith(f'dummy-ups-{UPS}') for n in os.listdir(self.state)),
                 'the dummy-ups socket')

    def stop_driver(self):
        self._stop('dummy-ups')

    def _spawn(self, name, argv):
        log = open(os.path.join(self.folder, name + '.log'), 'ab')
        proc = subprocess.Popen(argv, env=self.env(), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        with open(self.pids, 'a', encoding='ascii') as f:
            f.write(f'{name} {proc.pid}\n')
        return proc.pid

    def _recorded(self):
        try:
            with open(self.pids, encoding='ascii') as f:
                return [(n, int(p)) for n, p in (line.split() for line in f if line.strip())]
        except FileNotFoundError:
            return []

    def _stop(self, only=None):
        kept = []
        for name, pid in self._recorded():
            if only is not None and name != only:
                kept.append((name, pid))
                continue
            _terminate(pid)
        with open(self.pids, 'w', encoding='ascii') as f:
            f.writelines(f'{n} {p}\n' for n, p in kept)

    # --- what tests do -------------------------------------------------------

    def set_status(self, status):
        """Rewrites the .dev file. dummy-ups reads it again only when its time
        stamp changes, so the stamp moves on by a second each time."""
        try:
            before = os.stat(self.dev).st_mtime
        except FileNotFoundError:
            before = 0
        tmp = self.dev + '.new'
        with open(tmp, 'w', encoding='ascii') as f:
            f.write(f'ups.status: {status}\nbattery.charge: 100\n')
        stamp = max(time.time(), before + 1)
        os.utime(tmp, (stamp, stamp))
        os.replace(tmp, self.dev)

    def served_status(self):
        out = subprocess.run(['upsc', f'{UPS}@127.0.0.1:{self.port}', 'ups.status'],
                             capture_output=True, text=True, env=self.env(), check=False)
        return out.stdout.strip() if out.returncode == 0 else None

    def wait_served(self, status, timeout=30.0):
        wait_for(lambda: self.served_status() == status, f'upsd to serve {status}', timeout, 0.2)

    def start_upsd(self):
        self._spawn('upsd', [f'{NUT_LIB}/upsd', '-F'])
        wait_for(lambda: self.served_status() is not None, 'upsd to serve the UPS')

    def stop_upsd(self):
        self._stop('upsd')

    def stop(self):
        self._stop()

    def clients(self):
        """The addresses upsd counts as logged in to the UPS (upsc -c)."""
        out = subprocess.run(['upsc', '-c', f'{UPS}@127.0.0.1:{self.port}'],
                             capture_output=True, text=True, env=self.env(), check=False)
        return out.stdout.split() if out.returncode == 0 else None

    def start_primary(self):
        """A primary upsmon on the UPS, whose shutdown command does nothing."""
        user, (password, _) = next((u, v) for u, v in USERS.items() if v[1] == 'primary')
        text = (f'RUN_AS_USER root\n'
                f'MONITOR {UPS}@127.0.0.1:{self.port} 1 {user} {password} primary\n'
                'MINSUPPLIES 1\nSHUTDOWNCMD "/bin/true"\nNOTIFYCMD /bin/true\n'
                f'POWERDOWNFLAG {os.path.join(self.state, "killpower")}\n'
                'POLLFREQ 1\nPOLLFREQALERT 1\nHOSTSYNC 5\nFINALDELAY 0\n' +
                ''.join(f'NOTIFYFLAG {event} IGNORE\n' for event in NOTIFY_EVENTS))
        path = os.path.join(self.conf, 'upsmon.conf')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        os.chmod(path, 0o600)
        # One process (-p), in the foreground; its pid file goes to a tmpfs
        # of its own over /run/nut, so the machine's stays as it is.
        upsmon = [f'{NUT_LIB}/upsmon', '-p', '-F']
        if os.path.isdir('/run/nut'):
            upsmon = ['unshare', '-m', '--propagation', 'private', 'sh', '-c',
                      'mount -t tmpfs -o mode=0770 tmpfs /run/nut && exec "$@"', 'upsmon',
                      *upsmon]
        self.upsmon_pid = self._spawn('upsmon', upsmon)
        wait_for(lambda: len(self.clients() or []) > 0, 'the primary upsmon to log in')

    def primary_fsd(self):
        """What an administrator's "upsmon -c fsd" does on the primary."""
        pid = next(p for n, p in self._recorded() if n == 'upsmon')
        subprocess.run([f'{NUT_LIB}/upsmon', '-c', 'fsd', '-P', str(pid)], env=self.env(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _terminate(pid, grace=10.0):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:  # not ours: started by another invocation
            try:
                os.kill(pid, 0)
                done = 0
            except ProcessLookupError:
                return
        if done:
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, server = argv[1], NutServer(argv[2])
    try:
        if command == 'start':
            print(server.start(), flush=True)
        elif command == 'status' and len(argv) == 4:
            server.set_status(argv[3])
        elif command == 'stop-upsd':
            server.stop_upsd()
        elif command == 'start-upsd':
            server.start_upsd()
        elif command == 'stop-driver':
            server.stop_driver()
        elif command == 'start-driver':
            server.start_driver()
        elif command == 'stop':
            server.stop()
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (OSError, RuntimeError) as e:
        print(f'dummy_ups_server: {e}', file=sys.stderr)
        for name in ('dummy-ups.log', 'upsd.log'):
            path = os.path.join(server.folder, name)
            if os.path.exists(path):
                with open(path, encoding='utf-8', errors='replace') as f:
                    sys.stderr.write(f'--- {name}\n' + f.read())
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
