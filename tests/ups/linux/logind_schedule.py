'''systemd-logind's Manager with the scheduled shutdown only: SetWallMessage,
ScheduleShutdown and CancelScheduledShutdown, recorded by mock_recorder.'''

import os
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position,unused-import
import mock_recorder  # noqa: E402
from mock_recorder import GetRecordJson, ClearRecord, FailWith  # noqa: E402,F401

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock_recorder.setup(mock)
    mock.veltora_scheduled = None


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='', message_keyword='message')
def SetWallMessage(self, _text, _enable, message=None):
    mock_recorder.record(self, 'SetWallMessage', message, 'sb')


@dbus.service.method(MAIN_IFACE, in_signature='st', out_signature='', message_keyword='message')
def ScheduleShutdown(self, kind, usec, message=None):
    mock_recorder.record(self, 'ScheduleShutdown', message, 'st')
    self.veltora_scheduled = (str(kind), int(usec))


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='b', message_keyword='message')
def CancelScheduledShutdown(self, message=None):
    # Like logind: true only when a schedule was there to cancel.
    cancelled = self.veltora_scheduled is not None
    mock_recorder.record(self, 'CancelScheduledShutdown', message, '', cancelled)
    self.veltora_scheduled = None
    return cancelled
