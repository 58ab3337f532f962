#!/usr/bin/python3
'''Veltora's benchmarks beside their references, and the report.

  bench.py latency [--floor PROG] [--floor-calls PROG] [--core PROG] [--desktop PROG] [--runs N] --out FILE.json
  bench.py nut [--runs N] --out FILE.json
  bench.py nut-driver --driver PROG [--runs N] [--nut-runs N] --out FILE.json
  bench.py idle --desktop PROG [--floor PROG] [--sni-floor PROG] [--seconds S] [--hosts xembed sni] --out FILE.json
  bench.py soak --desktop PROG [--seconds S] [--hosts xembed sni] --out FILE.json
  bench.py report --results DIR --out docs/performance.md

Each measurement lives in a module of its own (latency, nut, nut_chain,
idle, service, soak, report); world.py holds what they share. Every process is started here, in
private folders and on private buses and loopback ports, and stopped by its
pid. Must run under /usr/bin/python3 (Debian's python3-dbus and
python3-dbusmock). Each result file carries the time it was measured.'''

import argparse
import json
import sys

import idle
import latency
import nut
import nut_chain
import report
import service
import soak
from world import Failure

SECTIONS = {'latency': (latency.add_arguments, latency.measure_latency),
            'nut': (nut.add_arguments, nut.measure_nut),
            'nut-driver': (nut_chain.add_arguments, nut_chain.measure),
            'idle': (idle.add_arguments, idle.measure_idle),
            'veltorad': (service.add_arguments, service.measure_service),
            'soak': (soak.add_arguments, soak.measure_soak)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n', maxsplit=1)[0])
    sub = parser.add_subparsers(dest='command', required=True)
    for name, (add_arguments, _) in SECTIONS.items():
        add_arguments(sub.add_parser(name))
    report.add_arguments(sub.add_parser('report'))
    args = parser.parse_args()
    try:
        if args.command == 'report':
            report.write_report(args)
            return 0
        result = report.stamp(SECTIONS[args.command][1](args))
        with open(args.out, 'w', encoding='utf-8') as f:
            json.dump(result, f, indent=1)
        return 0
    except Failure as failure:
        print(f'bench: {failure}', file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
