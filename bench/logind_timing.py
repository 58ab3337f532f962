'''A dbusmock template of systemd-logind's scheduled shutdown that writes the
CLOCK_MONOTONIC time of each call, in nanoseconds, to the file named by
$VELTORA_BENCH_LOG: "schedule <ns>" and "cancel <ns>". The benchmark runs on
one machine, so these times compare with the writer's own monotonic clock.'''

import os
import time

import dbus

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.bench_log = open(os.environ['VELTORA_BENCH_LOG'], 'a', buffering=1, encoding='ascii')
    mock.bench_scheduled = False
    # Read before every request, answered as logind does when nothing is
    # scheduled; each run starts from there.
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'ScheduledShutdown': dbus.Struct(('', dbus.UInt64(0)), signature='st')}, signature='sv'))


def _note(self, what, now):
    self.bench_log.write(f'{what} {now}\n')


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='')
def SetWallMessage(self, _text, _enable):
    pass


@dbus.service.method(MAIN_IFACE, in_signature='st', out_signature='')
def ScheduleShutdown(self, _kind, _usec):
    now = time.monotonic_ns()  # first thing: the arrival time
    self.bench_scheduled = True
    _note(self, 'schedule', now)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='b')
def CancelScheduledShutdown(self):
    now = time.monotonic_ns()
    cancelled = self.bench_scheduled
    self.bench_scheduled = False
    _note(self, 'cancel', now)
    return cancelled
