'''A desktop notification service: Notify and CloseNotification, recorded
by mock_recorder.'''

import os
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position,unused-import
import mock_recorder  # noqa: E402
from mock_recorder import GetRecordJson, ClearRecord, FailWith  # noqa: E402,F401

BUS_NAME = 'org.freedesktop.Notifications'
MAIN_OBJ = '/org/freedesktop/Notifications'
MAIN_IFACE = 'org.freedesktop.Notifications'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock_recorder.setup(mock)
    mock.veltora_next_id = 1


@dbus.service.method(MAIN_IFACE, in_signature='susssasa{sv}i', out_signature='u',
                     message_keyword='message')
def Notify(self, _app, replaces_id, _icon, _summary, _body, _actions, _hints, _timeout,
           message=None):
    notification = int(replaces_id)
    if notification == 0:
        notification = self.veltora_next_id
        self.veltora_next_id += 1
    mock_recorder.record(self, 'Notify', message, 'susssasa{sv}i', notification)
    return dbus.UInt32(notification)


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='', message_keyword='message')
def CloseNotification(self, _notification, message=None):
    mock_recorder.record(self, 'CloseNotification', message, 'u')
