'''docs/performance.md from the result files of bench/results/. Each section
keeps the date it was measured, so sections can be run one at a time and a
soak measured once stays in the report until it is measured again.'''

import datetime
import json
import os
import platform
import subprocess

import nut_chain
import service

GOALS = {'desktop_p99_ms': 2.0, 'core_over_floor_p99': 1.5, 'idle_cpu_percent_1s': 0.05,
         'idle_wakeups_1s': 5.0, 'idle_cpu_percent_no_ups': 0.01, 'soak_growth_percent': 1.0}


def machine():
    model = '?'
    try:
        out = subprocess.run(['lscpu'], capture_output=True, text=True, check=False).stdout
        for line in out.splitlines():
            if line.startswith('Model name:'):
                model = line.split(':', 1)[1].strip()
    except OSError:
        pass
    return f'{model}, {os.cpu_count()} cores ({platform.machine()}, Linux {platform.release()})'


def stamp(result):
    '''What bench.py adds to every result it writes.'''
    return {'measured_at': datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC'),
            'machine': machine(), **result}


def load(results, name):
    try:
        with open(os.path.join(results, name), encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def measured(result):
    return f'Measured {result.get("measured_at", "?")} on {result.get("machine", "?")}.'


def mark(ok):
    return 'met' if ok else '**not met**'


def decoder_section(r):
    out = ['## Telegram decoder throughput', '']
    decoder = load(r, 'decoder.json')
    if not decoder:
        return out + ['(not measured)', '']
    context = decoder.get('context', {})
    out += [f'Measured {context.get("date", "?")} (Google Benchmark\'s clock).', '',
            '| Benchmark | Throughput | Times the line rate (960 B/s) |', '|---|---|---|']
    for b in decoder.get('benchmarks', []):
        out.append(f'| `{b["name"]}` | {b["bytes_per_second"] / 1e6:.1f} MB/s | '
                   f'{b.get("x_line_rate", b["bytes_per_second"] / 960):,.0f} |')
    return out + ['']


def latency_section(r):
    out = ['## Reaction latency: UPS reports battery to shutdown requested', '',
           'From the write of the last byte of a battery telegram (Veltora, the floor) or of',
           'the rewritten dummy-ups `.dev` file (NUT, OL to OB) until logind\'s ScheduleShutdown',
           'arrives at the mock (Veltora, the floor) or upsmon\'s NOTIFYCMD records ONBATT (NUT).',
           'CLOCK_MONOTONIC on both sides. The floor (`bench/floor_client.c`) is the least any',
           'program can do on this path: poll the pty, read, send ScheduleShutdown over sd-bus',
           'and wait for the reply. Beside it the same client makes the calls Veltora makes',
           '(read the ScheduledShutdown property, then SetWallMessage and ScheduleShutdown back',
           'to back): the least any program can do that keeps an earlier power-off and sets',
           'the wall message. The floors, the core and the desktop program take turns run by',
           'run in one sitting, so the load of the shared machine falls on all of them alike.', '']
    lat = load(r, 'latency.json')
    nut = load(r, 'nut.json')
    subjects = (lat or {}).get('subjects', {})
    floor = subjects.get('floor')
    rows = [('Floor: pty + one sd-bus call (`floor_client`)', floor),
            ('Floor making Veltora\'s calls (`floor_client --same-calls`)', subjects.get('floor_calls')),
            ('Veltora, core alone (`bench_core_latency`)', subjects.get('core')),
            ('Veltora, desktop program (`veltora --dry-run`, Xvfb + trayer)', subjects.get('desktop'))]
    version = nut['version'].replace('Network UPS Tools upsd', '').strip() if nut else ''
    rows.append((f'NUT {version} (dummy-ups, upsd, upsmon with its defaults)', nut))
    out += ['| Subject | Runs | p50 | p99 | mean | min | max | p50 / floor | p99 / floor |',
            '|---|---|---|---|---|---|---|---|---|']
    for label, x in rows:
        if not x:
            out.append(f'| {label} | not run | | | | | | | |')
            continue
        ratio = (f'{x["p50_ms"] / floor["p50_ms"]:,.2f} x | {x["p99_ms"] / floor["p99_ms"]:,.2f} x'
                 if floor else ' | ')
        out.append(f'| {label} | {x["runs"]} | {x["p50_ms"]:.2f} ms | {x["p99_ms"]:.2f} ms | '
                   f'{x["mean_ms"]:.2f} ms | {x["min_ms"]:.2f} ms | {x["max_ms"]:.2f} ms | {ratio} |')
    out.append('')
    if lat:
        out.append(f'Veltora and the floor: {measured(lat)}')
    if nut:
        out.append(f'NUT: {measured(nut)}')
    out.append('')
    desktop, core = subjects.get('desktop'), subjects.get('core')
    if desktop or core:
        out += ['Goals:', '']
        if desktop:
            out.append(f'- desktop program p99 ≤ {GOALS["desktop_p99_ms"]:g} ms: '
                       f'{desktop["p99_ms"]:.2f} ms, {mark(desktop["p99_ms"] <= GOALS["desktop_p99_ms"])}')
        if core and floor:
            ratio = core['p99_ms'] / floor['p99_ms']
            out.append(f'- core p99 within {GOALS["core_over_floor_p99"]:g} x the floor: {ratio:.2f} x, '
                       f'{mark(ratio <= GOALS["core_over_floor_p99"])}')
        out.append('')
    if nut and desktop:
        out += [f'NUT / Veltora desktop, p50: **{nut["p50_ms"] / desktop["p50_ms"]:,.0f} x**; '
                f'p99: **{nut["p99_ms"] / desktop["p99_ms"]:,.0f} x**.', '']
    out += ['Before its ScheduleShutdown Veltora reads logind\'s ScheduledShutdown property, so',
            'as never to replace an earlier power-off; that answer decides what follows, so it',
            'is a call that waits for its reply. Then it sends SetWallMessage and',
            'ScheduleShutdown back to back on the same connection: logind takes them in order,',
            'and the schedule arrives right behind the wall message instead of a round trip',
            'later. The floor sends ScheduleShutdown alone. So the ratios to the floor include',
            'one more round trip to the mock and the mock\'s handling of the wall message: a',
            'Python dbusmock on a private bus that is as slow for every subject. The floor',
            'making the same calls pays exactly these; the rest is Veltora\'s own. The floor\'s',
            'own p99 shows how loaded the shared machine was.', '']
    calls = subjects.get('floor_calls')
    if core and calls:
        out += [f'Core / floor making the same calls: p50 **{core["p50_ms"] / calls["p50_ms"]:.2f} x**, '
                f'p99 **{core["p99_ms"] / calls["p99_ms"]:.2f} x**.', '']
    out += ['NUT\'s figure is dominated by its polling: the driver looks at the `.dev` file',
            'every `pollinterval` (2 s by default) and upsmon polls upsd every `POLLFREQ`',
            '(5 s by default). Its NOTIFYCMD timestamp includes starting a small Python',
            '(about 10 ms). Veltora reacts to the serial notification directly.', '',
            'A battery telegram first shows the pulse picture, then asks for the power-off. The',
            'desktop program hands the new picture to the tray once the telegram is handled,',
            'just before its loop waits again, so the request leaves before any repaint or',
            'change signal; the pictures shown are the same.', '']
    return out


IDLE_FLOORS = (('floor', 'poll + 200 ms timer (`floor_idle`)'),
               ('qt_floor', 'the same in a QApplication (`floor_qt`)'),
               ('sni_floor', 'StatusNotifierItem, the same pictures (`floor_sni`)'))
IDLE_LABELS = {'no_ups': 'port open, no UPS', 'telegrams_1s': 'a telegram every second',
               'hung_up': 'line hung up'}
HOST_LABELS = {'xembed': 'XEmbed (trayer)', 'sni': 'StatusNotifierItem'}


def idle_section(r):
    out = ['## Idle cost of `veltora`', '']
    idle = load(r, 'idle.json')
    if not idle or 'copies' not in idle:
        return out + ['(not measured)', '']
    out += [f'Six copies side by side for {idle["seconds"]:.0f} s (three scenarios on each kind of',
            'tray host; separate settings files, ports and runtime folders; one Xvfb with',
            'trayer, one StatusNotifierItem host that reads the icon after each change). CPU',
            'from the scheduler\'s run time of all threads (/proc/<pid>/task/*/schedstat),',
            'wake-ups from their voluntary context switches, after a 5 s start-up. The fed',
            'lines (the copies\' and the floor\'s) get their telegram each at its own moment',
            'of the second, so each wake-up finds the machine idle, as a UPS\'s telegram does.',
            measured(idle), '',
            '| Tray host | Scenario | CPU time | CPU share | Wake-ups/s | by thread | RSS after start | RSS at end |',
            '|---|---|---|---|---|---|---|---|']
    floor = idle.get('floor')
    for c in idle['copies'].values():
        threads = ', '.join(f'{t} {n:.1f}' for t, n in
                            sorted(c['threads_per_s'].items(), key=lambda kv: -kv[1]) if n >= 0.05)
        out.append(f'| {HOST_LABELS.get(c["host"], c["host"])} | {IDLE_LABELS.get(c["scenario"], c["scenario"])} | '
                   f'{c["cpu_s"]:.3f} s | {c["cpu_percent"]:.4f} % | {c["switches_per_s"]:.2f} | {threads} | '
                   f'{c["rss_after_start_kib"] / 1024:.1f} MiB | {c["rss_end_kib"] / 1024:.1f} MiB |')
    for key, label in IDLE_FLOORS:
        f = idle.get(key)
        if f:
            program = label.split('`')[1]
            out.append(f'| Floor: {label} | a telegram every second | {f["cpu_s"]:.3f} s | '
                       f'{f["cpu_percent"]:.4f} % | {f["switches_per_s"]:.2f} | '
                       f'{program} {f["switches_per_s"]:.1f} | {f["rss_kib"] / 1024:.1f} MiB | '
                       f'{f["rss_kib"] / 1024:.1f} MiB |')
    qt_floor, sni_floor = idle.get('qt_floor'), idle.get('sni_floor')
    counted = idle.get('instructions')
    if counted:
        out += ['', 'Instructions for each telegram (callgrind, a line with a telegram each second: the',
                'line\'s wake-up, the telegram, the pulse and the steady picture; the same on any',
                'machine, unlike the CPU share above, which on this shared virtual machine',
                'follows its load):', '',
                '| Tray host | Telegrams counted | Instructions per telegram |', '|---|---|---|']
        for host, c in counted.items():
            out.append(f'| {HOST_LABELS.get(host, host)} | {c["telegrams"]} | {c["per_telegram"]:,} |')
    out += ['', 'Where the wake-ups of a line with a telegram each second come from: the UI',
            'thread twice, once for the telegram (its event loop watches the serial line, so the',
            'bytes reach the dialog with no thread between) and once for the end of the 200 ms',
            'pulse that the icon shows. On an XEmbed tray Qt paints each picture once, the',
            'first time the icon window shows it; each later change asks the X server to',
            'composite the pixels Qt composed then, kept in a pixmap on the server, into the',
            'window: two small requests with no round trip, sent in the wake-up that made the',
            'change just before the loop waits again. Besides the loop\'s own poll such a',
            'wake-up makes the serial',
            'line\'s calls (for a telegram) and the X connection\'s poll and write, nothing',
            'else. On a StatusNotifierItem host the item is our own, served on an sd-bus',
            'connection that the UI thread\'s loop drives: the change signal leaves in the',
            'wake-up that made the change, and the host\'s call for the picture wakes the UI',
            'thread once more, which answers it at once. No other thread wakes; a host that',
            'shows the change fetches it.',
            '',
            'Most of a StatusNotifierItem telegram\'s instructions are the two answers with the',
            'picture: the 8,740 pixels of its six sizes (16 to 64), 35 KB prepared once per',
            'icon in the form the host reads, which sd-bus copies into each answer, growing',
            'the message as it goes; then the answer is sent, and the host\'s call read. Each',
            'size is there for a host that shows the icon at that size (16 to 32 pixels, 48',
            'and 64 on a panel at twice the scale), so these stay.',
            '',
            'Gone from each wake-up: the repaint request that Qt posts to the loop for a new',
            'picture on an XEmbed tray (it cost each change a second pass through the loop and',
            'three system calls: the wake-up counter\'s write, a poll that returned at once and',
            'the counter\'s read), the search of Qt\'s icon for the size to paint, with its',
            'cache key built and looked up at every repaint (the XEmbed picture keeps the',
            'pixmap it paints at each size, the same pixels), GLib\'s main loop (Qt runs its',
            'own, `QT_NO_GLIB`; GLib\'s prepare, query and check passes over Qt\'s sources were',
            'a third of a watchdog wake-up), the conversion of every picture size at each read by a StatusNotifierItem',
            'host (each icon\'s sizes are prepared once in the form the host reads, the same',
            'pixels), Qt\'s D-Bus thread with its hand-over of each of the host\'s calls to the',
            'UI thread (the item answers on the UI thread\'s loop), and the conversion and log text of a tooltip that did not change. Each',
            'icon is loaded once; an unchanged icon or tooltip is not sent again; Qt draws',
            'without shared memory, whose completion event cost a wake-up. With no UPS the',
            'only wake-up is the watchdog\'s every 5 s, which runs about 5,000 instructions',
            '(7,000 with GLib\'s loop) and makes no system call besides the loop\'s own poll.']
    if floor and floor['cpu_percent'] > 0:
        fed = {c['host']: c for c in idle['copies'].values() if c['scenario'] == 'telegrams_1s'}
        ratios = ', '.join(f'{HOST_LABELS.get(h, h)} {c["cpu_percent"] / floor["cpu_percent"]:.1f} x'
                           for h, c in fed.items())
        out += ['', f'The floor, a program that does nothing but the same two wake-ups a telegram, costs '
                    f'{floor["cpu_percent"]:.4f} % in the same run; veltora with a telegram each second costs '
                    f'{ratios} the floor.'] + qt_floor_text(idle) + sni_floor_text(idle) + [
                'What lies above the floor is the work inside each wake-up: Qt\'s delivery of the',
                'event, the core, the icon change or the D-Bus answer. On this shared virtual machine',
                'it runs with caches that other work has emptied since the last wake-up, so a',
                'few ten thousand instructions cost hundreds of microseconds; the instruction',
                'counts above say what the program itself does on any machine. A telegram',
                'faults in no page (the minor faults of a minute of telegrams stay the same), so',
                'no memory goes back to the system to be taken again; the cost follows the code a',
                'wake-up passes through.']
    elif sni_floor or qt_floor:
        out += [''] + qt_floor_text(idle) + sni_floor_text(idle)
    out += ['', 'Goals, on each host:', '']
    for host in HOST_LABELS:
        one = [c for c in idle['copies'].values() if c['host'] == host and c['scenario'] == 'telegrams_1s']
        none = [c for c in idle['copies'].values() if c['host'] == host and c['scenario'] == 'no_ups']
        if one:
            c = one[0]
            out.append(f'- {HOST_LABELS[host]}, a telegram each second: CPU ≤ {GOALS["idle_cpu_percent_1s"]:g} % '
                       f'({c["cpu_percent"]:.4f} %, {mark(c["cpu_percent"] <= GOALS["idle_cpu_percent_1s"])}), '
                       f'wake-ups ≤ {GOALS["idle_wakeups_1s"]:g}/s ({c["switches_per_s"]:.2f}/s, '
                       f'{mark(c["switches_per_s"] <= GOALS["idle_wakeups_1s"])})')
        if none:
            c = none[0]
            out.append(f'- {HOST_LABELS[host]}, no UPS: CPU ≤ {GOALS["idle_cpu_percent_no_ups"]:g} % '
                       f'({c["cpu_percent"]:.4f} %, {mark(c["cpu_percent"] <= GOALS["idle_cpu_percent_no_ups"])})')
    return out + ['']


def qt_floor_text(idle):
    '''What the Qt floor does and the XEmbed copy's ratio to it.'''
    return floor_ratio_text(idle, 'qt_floor', 'xembed', 'XEmbed', [
        'The Qt floor (`bench/floor_qt.cpp`) makes the same two wake-ups a telegram inside a',
        'QApplication, as a tray program with a settings window must be, on the same X',
        'server: a socket notifier on the line and a 200 ms timer in Qt\'s own loop, nothing',
        'else;'])


def sni_floor_text(idle):
    '''What the StatusNotifierItem floor does and the fed copy's ratio to it.'''
    return floor_ratio_text(idle, 'sni_floor', 'sni', 'StatusNotifierItem', [
        'The StatusNotifierItem floor (`bench/floor_sni.c`) does nothing but show the same',
        'pictures on the same host: an item of its own on sd-bus and sd-event whose pulse',
        'picture becomes current with a NewIcon at each telegram and the steady one with',
        'another when the 200 ms pulse ends, the host reading the 35 KB picture after',
        'each;'])


def floor_ratio_text(idle, key, host, label, what):
    '''A floor's description, its cost and the ratio of the host's fed copy to
    it; nothing for results measured without that floor.'''
    floor = idle.get(key)
    fed = [c for c in idle['copies'].values() if c['host'] == host and c['scenario'] == 'telegrams_1s']
    if not floor or floor['cpu_percent'] <= 0 or not fed:
        return []
    return what[:-1] + [
        f'{what[-1]} it costs {floor["cpu_percent"]:.4f} % ({floor["switches_per_s"]:.2f} wake-ups/s) in the',
        f'same run, and the {label} copy costs {fed[0]["cpu_percent"] / floor["cpu_percent"]:.1f} x '
        'that floor.']


def nut_driver_section(r):
    return nut_chain.report(load(r, 'nut-driver.json'))


def veltorad_section(r):
    return service.section(load(r, 'veltorad.json'))


def soak_section(r):
    out = ['## Memory soak', '']
    soak = load(r, 'soak.json')
    if not soak:
        return out + ['(not measured)', '']
    minutes = soak['seconds'] / 60
    out += [f'`veltora --dry-run` on both kinds of tray host at once for {minutes:.0f} min, fed a',
            f'telegram every {soak["interval_s"] * 1000:.0f} ms with one mains/battery cycle every '
            f'{soak["cycle_s"]:.0f} s (mains, then',
            'battery: a scheduled and a cancelled dry-run power-off and a notification each',
            f'cycle); RSS read every {soak["sample_s"]:.0f} s. Growth is counted from '
            f'{soak["settle_s"] / 60:.0f} min on.',
            f'{measured(soak)}{"" if soak.get("complete") else " **The soak did not finish.**"}', '',
            '| Tray host | RSS at start | at settle | at end | growth after settle | slope | CPU |',
            '|---|---|---|---|---|---|---|']
    for host, h in soak['hosts'].items():
        samples = h['samples']
        if not samples:
            continue
        settle = next((s for s in samples if s['t_s'] >= soak['settle_s']), samples[-1])
        cpu = samples[-1]['cpu_s'] - samples[0]['cpu_s']
        span = samples[-1]['t_s'] - samples[0]['t_s']
        growth = h.get('growth_percent')
        slope = h.get('slope_kib_per_h')
        out.append(f'| {HOST_LABELS.get(host, host)} | {samples[0]["rss_kib"] / 1024:.1f} MiB | '
                   f'{settle["rss_kib"] / 1024:.1f} MiB | {samples[-1]["rss_kib"] / 1024:.1f} MiB | '
                   f'{"-" if growth is None else f"{growth:+.2f} %"} | '
                   f'{"-" if slope is None else f"{slope:+.0f} KiB/h"} | '
                   f'{100 * cpu / span if span else 0:.2f} % |')
    out += ['', f'Goal: growth under {GOALS["soak_growth_percent"]:g} % after the first '
                f'{soak["settle_s"] / 60:.0f} min:', '']
    for host, h in soak['hosts'].items():
        growth = h.get('growth_percent')
        if growth is not None:
            out.append(f'- {HOST_LABELS.get(host, host)}: {growth:+.2f} %, '
                       f'{mark(growth < GOALS["soak_growth_percent"])}')
    reads = soak.get('sni_host_reads')
    if reads:
        out += ['', f'The StatusNotifierItem host read the icon {reads.get("NewIcon", 0):,} times '
                    f'and the tooltip {reads.get("NewToolTip", 0):,} times, after '
                    f'{soak.get("telegrams", 0):,} telegrams.']
    out += ['', 'RSS (MiB) by minute:', '',
            '| min | ' + ' | '.join(HOST_LABELS.get(h, h) for h in soak['hosts']) + ' |',
            '|---|' + '---|' * len(soak['hosts'])]
    columns = [h['samples'] for h in soak['hosts'].values()]
    step = max(1, len(columns[0]) // 13)
    for i in range(0, len(columns[0]), step):
        cells = [f'{c[i]["rss_kib"] / 1024:.2f}' if i < len(c) else '' for c in columns]
        t_min = columns[0][i]['t_s'] / 60
        out.append(f'| {t_min:.0f} | ' if soak['sample_s'] >= 60 else f'| {t_min:.1f} | ')
        out[-1] += ' | '.join(cells) + ' |'
    return out + ['']


def write_report(args):
    r = args.results
    out = ['# Performance', '',
           'Measured figures, never asserted. Reproduce with `bench/run-all` (one command on a',
           'fresh Debian 12 machine: installs deps/bench.txt, builds the `linux` preset, runs',
           'every section and rewrites this file), or one section at a time with',
           '`bench/run-all SECTION` (decoder, latency, nut, nut-driver, idle, veltorad, soak); the others',
           'keep their last results (bench/results/), each with the date it was measured.',
           '`BENCH_RUNS`, `BENCH_NUT_RUNS`, `BENCH_CHAIN_RUNS`, `BENCH_IDLE_SECONDS` and `BENCH_SOAK_SECONDS`',
           'change the lengths. The machine is shared with other work, so every figure',
           'carries its noise; each is measured beside its reference in the same sitting.', '',
           f'- Report written: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC',
           '- Command: `bench/run-all`' + (f' {args.note}' if args.note else ''), '']
    for section in (decoder_section, latency_section, nut_driver_section, idle_section,
                    veltorad_section, soak_section):
        out += section(r)
    with open(args.out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out))
    print('\n'.join(out))


def add_arguments(parser):
    parser.add_argument('--results', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--note', default='')
