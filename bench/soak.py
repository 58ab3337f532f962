'''The memory soak: veltora on both kinds of tray host at once, fed ten
telegrams a second with one battery/mains cycle a minute, its resident set
read at a fixed interval. The result file is rewritten after every sample,
so an interrupted soak still leaves what it measured.'''

import datetime
import json
import os
import threading
import time

from report import stamp
from world import BATTERY, MAINS, Failure, World, proc_figures

HOSTS = ('xembed', 'sni')


def heap_kib(pid):
    '''The resident part of the main heap mapping.'''
    in_heap = False
    with open(f'/proc/{pid}/smaps', encoding='ascii', errors='replace') as f:
        for line in f:
            if '-' in line.split(' ', 1)[0]:
                in_heap = line.rstrip().endswith('[heap]')
            elif in_heap and line.startswith('Rss:'):
                return int(line.split()[1])
    return 0


def growth(samples, settle_s):
    '''RSS growth from the first sample at or after settle_s to the last, in
    percent of the former, and its slope in KiB per hour.'''
    later = [s for s in samples if s['t_s'] >= settle_s]
    if len(later) < 2:
        return None, None
    first, last = later[0], later[-1]
    hours = (last['t_s'] - first['t_s']) / 3600
    return (round(100 * (last['rss_kib'] - first['rss_kib']) / first['rss_kib'], 3),
            round((last['rss_kib'] - first['rss_kib']) / hours, 1) if hours > 0 else None)


def feed(masters, stop, interval_s, cycle_s, counters):
    '''Telegrams to every pty: mains for the first half of each cycle,
    battery for the second. Paced by absolute times, so a late wake-up does
    not stretch the run.'''
    start = time.monotonic()
    n = 0
    while not stop.is_set():
        due = start + n * interval_s
        delay = due - time.monotonic()
        if delay > 0 and stop.wait(delay):
            break
        phase = ((n * interval_s) % cycle_s) / cycle_s
        frame = MAINS if phase < 0.5 else BATTERY
        for master in masters:
            os.write(master, frame)
        counters['telegrams'] += 1
        counters['battery'] += frame is BATTERY
        n += 1


def measure_soak(args):
    settle_s = min(300.0, args.seconds / 3)
    result = {'section': 'soak', 'seconds': args.seconds, 'interval_s': args.interval,
              'cycle_s': args.cycle, 'sample_s': args.sample, 'settle_s': settle_s,
              'started_at': datetime.datetime.now(datetime.timezone.utc).isoformat(timespec='minutes'),
              'complete': False, 'hosts': {}}

    def save():
        with open(args.out + '.new', 'w', encoding='utf-8') as f:
            json.dump(stamp(result), f, indent=1)
        os.replace(args.out + '.new', args.out)

    with World() as w:
        w.env['DBUS_SYSTEM_BUS_ADDRESS'] = w.start_bus('system')
        w.start_mock('logind', os.path.join(os.path.dirname(__file__), 'logind_timing.py'),
                     w.env['DBUS_SYSTEM_BUS_ADDRESS'], 'org.freedesktop.login1',
                     env={'VELTORA_BENCH_LOG': os.devnull})
        w.start_x_and_tray()
        copies = {}
        sni_counts = None
        for host in args.hosts:
            session = w.start_session(f'{host}-session')
            if host == 'sni':
                sni_counts = w.start_sni_host('sni-host', session)
            master, _, device = w.open_pty()
            proc = w.start_veltora(args.desktop, host, device,
                                   env={'DBUS_SESSION_BUS_ADDRESS': session})
            copies[host] = {'master': master, 'proc': proc}
            result['hosts'][host] = {'samples': []}
        stop = threading.Event()
        counters = {'telegrams': 0, 'battery': 0}
        writer = threading.Thread(target=feed, args=([c['master'] for c in copies.values()], stop,
                                                     args.interval, args.cycle, counters),
                                  daemon=True)
        start = time.monotonic()
        writer.start()
        try:
            k = 0
            while True:
                for host, c in copies.items():
                    if c['proc'].poll() is not None:
                        raise Failure(f'{host} ended with {c["proc"].returncode}:\n' + w.log_of(host))
                    cpu_s, switches, rss = proc_figures(c['proc'].pid)
                    result['hosts'][host]['samples'].append(
                        {'t_s': round(time.monotonic() - start, 1), 'rss_kib': rss,
                         'heap_kib': heap_kib(c['proc'].pid), 'cpu_s': round(cpu_s, 2),
                         'switches': switches})
                result['telegrams'] = counters['telegrams']
                if sni_counts:
                    with open(sni_counts, encoding='ascii') as f:
                        result['sni_host_reads'] = json.load(f)
                for host, h in result['hosts'].items():
                    h['growth_percent'], h['slope_kib_per_h'] = growth(h['samples'], settle_s)
                save()
                k += 1
                if k * args.sample > args.seconds + 0.5:
                    break
                time.sleep(max(0.0, start + k * args.sample - time.monotonic()))
        finally:
            stop.set()
            writer.join()
        for host, c in copies.items():
            h = result['hosts'][host]
            h['rss_start_kib'] = h['samples'][0]['rss_kib']
            h['rss_end_kib'] = h['samples'][-1]['rss_kib']
            h['rss_at_settle_kib'] = next(s['rss_kib'] for s in h['samples'] if s['t_s'] >= settle_s)
        result['complete'] = True
        save()
        for host, h in result['hosts'].items():
            print(f'soak {host}: RSS {h["rss_start_kib"] / 1024:.1f} -> {h["rss_at_settle_kib"] / 1024:.1f}'
                  f' -> {h["rss_end_kib"] / 1024:.1f} MiB, growth after {settle_s:.0f} s: '
                  f'{h["growth_percent"]} %')
        return result


def add_arguments(parser):
    parser.add_argument('--desktop', required=True)
    parser.add_argument('--seconds', type=float, default=3600)
    parser.add_argument('--interval', type=float, default=0.1, help='between telegrams')
    parser.add_argument('--cycle', type=float, default=60, help='one battery/mains cycle')
    parser.add_argument('--sample', type=float, default=60, help='between RSS readings')
    parser.add_argument('--hosts', nargs='+', choices=HOSTS, default=list(HOSTS))
    parser.add_argument('--out', required=True)
