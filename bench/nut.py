'''Network UPS Tools side by side: the dummy-ups driver, upsd and upsmon with
its default POLLFREQ, in a private configuration and state folder, on a free
loopback port. The latency is the time from rewriting the driver's .dev file
(OL to OB) until upsmon's NOTIFYCMD runs for ONBATT. The daemons run as root.'''

import json
import os
import shutil
import socket
import subprocess
import sys
import time

from latency import TimingLog, summary
from world import World, wait_for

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


def start_nut(w):
    '''NUT's dummy-ups driver and upsd in w, with a private configuration on a
    free loopback port (upsmon's configured, not started). Returns the .dev
    file, upsmon's events log and the daemons' environment.'''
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
    return dev, events, env


def measure_nut(args):
    with World() as w:
        dev, events, env = start_nut(w)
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
    result = {'section': 'nut', 'subject': 'nut', 'version': nut_version(), **summary(samples)}
    print(json.dumps(result))
    return result



def add_arguments(parser):
    parser.add_argument('--runs', type=int, default=20)
    parser.add_argument('--out', required=True)
