'''One UPS, many machines: how fast a NUT client on loopback sees OB.

  bench.py nut-driver --driver PROG [--runs N] [--nut-runs N] --out FILE.json

Two chains side by side, read by the same client: a persistent TCP
connection to upsd that asks GET VAR <ups> ups.status every millisecond.
- Veltora: a battery telegram written to a pseudo-terminal, veltora as the
  NUT driver (shutdown_delay far away, so no LB), upsd. From the write of the
  telegram's last byte until the client reads OB.
- NUT: dummy-ups with its defaults, whose .dev file is rewritten (OL to OB),
  upsd. From the rename of the new file until the client reads OB.
Each run goes back to OL (a mains telegram, the old file) before the next.
Run as root: the daemons run with -u root from private folders and ports.
'''

import os
import socket
import subprocess
import sys
import time

from latency import summary
from nut import free_port, nut_version
from world import BATTERY, MAINS, Failure, World, wait_for

POLL_S = 0.001


class StatusClient:
    '''A NUT network client on one connection: GET VAR, nothing else.'''

    def __init__(self, port, ups):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=5)
        self.file = self.sock.makefile('rb')
        self.request = f'GET VAR {ups} ups.status\n'.encode()

    def status(self):
        self.sock.sendall(self.request)
        line = self.file.readline().decode().strip()
        # VAR <ups> ups.status "OB"
        return line.split('"')[1] if line.startswith('VAR ') else line

    def wait_for(self, wanted, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            status = self.status()
            if status == wanted:
                return time.monotonic_ns()
            if time.monotonic() > deadline:
                raise Failure(f'the client saw {status!r}, not {wanted!r}, for {timeout:.0f} s')
            time.sleep(POLL_S)

    def close(self):
        self.file.close()
        self.sock.close()


def nut_folders(w, name):
    conf = w.path(f'{name}-etc')
    state = w.path(f'{name}-state')
    os.mkdir(conf, 0o755)
    os.mkdir(state, 0o770)
    return conf, state


def start_upsd(w, name, conf, state, port, ups):
    with open(os.path.join(conf, 'upsd.conf'), 'w', encoding='ascii') as f:
        f.write(f'LISTEN 127.0.0.1 {port}\n')
    with open(os.path.join(conf, 'upsd.users'), 'w', encoding='ascii') as f:
        f.write('')
    os.chmod(os.path.join(conf, 'upsd.users'), 0o640)
    env = {'NUT_CONFPATH': conf, 'NUT_STATEPATH': state}
    w.spawn(f'{name}-upsd', ['/lib/nut/upsd', '-F', '-u', 'root'], env=env)

    def serving():
        out = subprocess.run(['upsc', f'{ups}@127.0.0.1:{port}', 'ups.status'], env={**w.env, **env},
                             capture_output=True, text=True, check=False)
        return out.stdout.strip() == 'OL'
    wait_for(serving, f'upsd to serve {ups} ({name})', timeout=30, interval=0.1)


def veltora_runs(w, args):
    conf, state = nut_folders(w, 'veltora')
    master, _, device = w.open_pty()
    with open(os.path.join(conf, 'ups.conf'), 'w', encoding='ascii') as f:
        f.write(f'[ups]\n  driver = veltora\n  port = {device}\n  shutdown_delay = 86400\n'
                '  abort_on_mains = 1\n')
    env = {'NUT_CONFPATH': conf, 'NUT_STATEPATH': state, 'VELTORA_HIVE': w.path('none.reg')}
    w.spawn('veltora-driver', [args.driver, '-a', 'ups', '-F', '-u', 'root'], env=env)
    wait_for(lambda: os.path.exists(os.path.join(state, 'veltora-ups')), 'the veltora driver socket',
             timeout=30, interval=0.05)
    os.write(master, MAINS)
    port = free_port()
    start_upsd(w, 'veltora', conf, state, port, 'ups')
    client = StatusClient(port, 'ups')
    samples = []
    try:
        for _ in range(args.runs):
            os.write(master, BATTERY)
            sent = time.monotonic_ns()
            samples.append(client.wait_for('OB') - sent)
            os.write(master, MAINS)
            client.wait_for('OL')
            # The core takes a pause between telegrams for a pulse; a real UPS
            # sends one a second.
            time.sleep(0.25)
    finally:
        client.close()
    print(f'veltora chain: p50 {summary(samples)["p50_ms"]:.2f} ms', file=sys.stderr)
    return summary(samples)


def dummy_runs(w, args):
    conf, state = nut_folders(w, 'dummy')
    dev = os.path.join(conf, 'ups.dev')

    def switch(status):
        with open(dev + '.new', 'w', encoding='ascii') as f:
            f.write(f'ups.status: {status}\nbattery.charge: 100\n')
        sent = time.monotonic_ns()
        os.replace(dev + '.new', dev)
        return sent
    switch('OL')
    with open(os.path.join(conf, 'ups.conf'), 'w', encoding='ascii') as f:
        f.write(f'[ups]\n  driver = dummy-ups\n  port = {dev}\n')
    env = {'NUT_CONFPATH': conf, 'NUT_STATEPATH': state}
    w.spawn('dummy-ups', ['/lib/nut/dummy-ups', '-a', 'ups', '-F', '-u', 'root'], env=env)
    wait_for(lambda: any(n.startswith('dummy-ups-ups') for n in os.listdir(state)),
             'the dummy-ups socket', timeout=30, interval=0.05)
    port = free_port()
    start_upsd(w, 'dummy', conf, state, port, 'ups')
    client = StatusClient(port, 'ups')
    samples = []
    try:
        for _ in range(args.nut_runs):
            # dummy-ups reads the file again only when its time stamp changes.
            time.sleep(1.1)
            sent = switch('OB')
            samples.append(client.wait_for('OB') - sent)
            time.sleep(1.1)
            switch('OL')
            client.wait_for('OL')
    finally:
        client.close()
    print(f'dummy-ups chain: p50 {summary(samples)["p50_ms"]:.2f} ms', file=sys.stderr)
    return summary(samples)


def measure(args):
    if os.geteuid() != 0:
        raise Failure('the NUT chains need root (upsd and the drivers run with -u root)')
    with World() as w:
        veltora = veltora_runs(w, args)
    with World() as w:
        dummy = dummy_runs(w, args)
    return {'section': 'nut-driver', 'subject': 'nut-driver', 'version': nut_version(), 'poll_ms': POLL_S * 1000,
            'veltora': veltora, 'dummy_ups': dummy}


def report(result):
    '''The performance.md section for a result of measure().'''
    def row(label, x):
        return (f'| {label} | {x["runs"]} | {x["p50_ms"]:.2f} ms | {x["p99_ms"]:.2f} ms | '
                f'{x["mean_ms"]:.2f} ms | {x["min_ms"]:.2f} ms | {x["max_ms"]:.2f} ms |')
    out = ['## One UPS, many machines: UPS reports battery to a NUT client seeing OB', '']
    if not result:
        return out + ['(not measured)', '']
    out += ['A NUT client on loopback (one TCP connection to upsd, `GET VAR ups ups.status`',
           f'every {result["poll_ms"]:.0f} ms) reads the status. Veltora: from the write of the last',
           'byte of a battery telegram to the pseudo-terminal, through `veltora` as the NUT',
           'driver and upsd. NUT: from the rename of the rewritten dummy-ups `.dev` file',
           '(OL to OB), through dummy-ups with its defaults and upsd.', '']
    version = result['version'].replace('Network UPS Tools upsd', '').strip()
    out += ['| Chain | Runs | p50 | p99 | mean | min | max |', '|---|---|---|---|---|---|---|',
            row(f'Veltora driver, upsd {version}', result['veltora']),
            row(f'dummy-ups, upsd {version}', result['dummy_ups']), '',
            f'dummy-ups / Veltora, p50: **{result["dummy_ups"]["p50_ms"] / result["veltora"]["p50_ms"]:,.0f} x**.',
            '', 'The Veltora driver sends the change to upsd the moment the telegram is',
            'evaluated; dummy-ups looks at its file every `pollinterval` (2 s by default).',
            'Both figures include up to one client poll interval.',
            f'Measured {result.get("measured_at", "?")} on {result.get("machine", "?")}.', '']
    return out


def add_arguments(parser):
    parser.add_argument('--driver', required=True)
    parser.add_argument('--runs', type=int, default=200)
    parser.add_argument('--nut-runs', type=int, default=20)
    parser.add_argument('--out', required=True)
