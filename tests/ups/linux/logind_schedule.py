'''systemd-logind's Manager with the scheduled shutdown only: SetWallMessage,
ScheduleShutdown and CancelScheduledShutdown, recorded by mock_recorder, and
the ScheduledShutdown property they change.'''

import os
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position,unused-import
import mock_recorder  # noqa: E402
from mock_recorder import GetRecordJson, FailWith  # noqa: E402,F401
from dbusmock import MOCK_IFACE  # noqa: E402

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True
# What systemd-logind reports with no shutdown scheduled: no type, and its
# "infinity" as the time.
NOTHING_SCHEDULED = ('', 2**64 - 1)


def load(mock, _parameters):
    mock_recorder.setup(mock)
    mock.veltora_scheduled = None
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'ScheduledShutdown': _schedule(*NOTHING_SCHEDULED)}, signature='sv'))


def _schedule(kind, usec):
    return dbus.Struct((dbus.String(kind), dbus.UInt64(usec)), signature='st')


def _publish(mock):
    kind, usec = mock.veltora_scheduled or NOTHING_SCHEDULED
    mock.props[MAIN_IFACE]['ScheduledShutdown'] = _schedule(kind, usec)


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='', message_keyword='message')
def SetWallMessage(self, _text, _enable, message=None):
    mock_recorder.record(self, 'SetWallMessage', message, 'sb')


@dbus.service.method(MAIN_IFACE, in_signature='st', out_signature='', message_keyword='message')
def ScheduleShutdown(self, kind, usec, message=None):
    mock_recorder.record(self, 'ScheduleShutdown', message, 'st')
    self.veltora_scheduled = (str(kind), int(usec))
    _publish(self)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='b', message_keyword='message')
def CancelScheduledShutdown(self, message=None):
    # Like logind: true only when a schedule was there to cancel.
    cancelled = self.veltora_scheduled is not None
    mock_recorder.record(self, 'CancelScheduledShutdown', message, '', cancelled)
    self.veltora_scheduled = None
    _publish(self)
    return cancelled


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ClearRecord(self):
    '''Forgets the calls, the injected failures and the schedule.'''
    mock_recorder.ClearRecord(self)
    self.veltora_scheduled = None
    _publish(self)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ForgetCalls(self):
    '''Forgets the calls only: the schedule stays.'''
    self.veltora_record = []
