#!/usr/bin/python3
'''veltora's command line: help, version, and one error line with its exit
status for each kind of bad start. Needs no display: each case ends before
the program would open one.'''

import argparse
import os
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument('--veltora', required=True)
args = parser.parse_args()

failures = []


def case(name, argv, status, stdout=None, stderr=None, env=None):
    full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LANG': 'C.UTF-8',
                'HOME': tempfile.gettempdir(), **(env or {})}
    result = subprocess.run([args.veltora, *argv], capture_output=True, text=True, timeout=60,
                            env=full_env, stdin=subprocess.DEVNULL)
    problems = []
    if result.returncode != status:
        problems.append(f'exit {result.returncode}, wanted {status}')
    if stdout is not None and not stdout(result.stdout):
        problems.append(f'stdout {result.stdout!r}')
    if stderr is not None and not stderr(result.stderr):
        problems.append(f'stderr {result.stderr!r}')
    if problems:
        failures.append(f'{name}: ' + '; '.join(problems))


def one_line(start):
    return lambda text: text.startswith(start) and text.count('\n') == 1 and text.endswith('\n')


case('version', ['--version'], 0, stdout=lambda t: t == 'veltora 1.0.2\n', stderr=lambda t: t == '')
case('help', ['--help'], 0,
     stdout=lambda t: t.startswith('Usage: veltora') and 'VELTORA_HIVE' in t and '--dry-run' in t
     and '"COM3"="/dev/ttyUSB0"' in t)
case('unknown option', ['--bogus'], 2, stdout=lambda t: t == '',
     stderr=one_line("veltora: unknown option '--bogus'"))
case('stray argument', ['COM1'], 2, stderr=one_line("veltora: unexpected argument 'COM1'"))
case('no display', ['--dry-run'], 1,
     stderr=one_line('veltora: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)'))
# The simulator is started before the display is opened, so a display that
# does not exist is enough here.
case('demo without its simulator', ['--demo'], 1,
     stderr=one_line('veltora: --demo needs the UPS simulator /nonexistent/veltora-upssim'),
     env={'VELTORA_UPSSIM': '/nonexistent/veltora-upssim', 'DISPLAY': ':65000'})
# Nothing beside the program nor on PATH, only a folder of that name, which
# execvp would report as "Permission denied".
with tempfile.TemporaryDirectory() as empty_path:
    os.mkdir(os.path.join(empty_path, 'veltora-upssim'))
    case('demo with no simulator anywhere', ['--demo'], 1,
         stderr=one_line('veltora: --demo needs the UPS simulator veltora-upssim: not found'),
         env={'PATH': empty_path, 'DISPLAY': ':65000'})
case('demo with a simulator that reports nothing', ['--demo'], 1,
     stderr=one_line('veltora: the UPS simulator /bin/true reported no device'),
     env={'VELTORA_UPSSIM': '/bin/true', 'DISPLAY': ':65000'})

for failure in failures:
    print(f'FAILED: {failure}', file=sys.stderr)
sys.exit(1 if failures else 0)
