'''Shared by the mock templates of this folder: every mocked call is kept
with the signature it arrived with, a call can be made to fail with a chosen
D-Bus error, and the record is read back as JSON over the mock interface.'''

import json

import dbus
from dbusmock import MOCK_IFACE


def setup(mock):
    mock.veltora_record = []
    mock.veltora_errors = {}


def record(mock, name, message, expected_signature, result=None):
    '''Keeps the call as it came over the wire; then answers like sd-bus
    does: a wrong signature or an injected failure is a D-Bus error.'''
    signature = message.get_signature() or ''
    mock.veltora_record.append({'method': name, 'signature': str(signature),
                                'args': [_plain(a) for a in message.get_args_list()],
                                'result': _plain(result)})
    if signature != expected_signature:
        raise dbus.exceptions.DBusException(
            f'expected signature "{expected_signature}", got "{signature}"',
            name='org.freedesktop.DBus.Error.InvalidArgs')
    if name in mock.veltora_errors:
        error, text = mock.veltora_errors[name]
        raise dbus.exceptions.DBusException(text, name=error)


def _plain(value):
    '''D-Bus values as JSON values; a byte becomes {"byte": n} so that its
    type can be told from an integer.'''
    if isinstance(value, dbus.Byte):
        return {'byte': int(value)}
    if isinstance(value, (bool, dbus.Boolean)):
        return bool(value)
    if isinstance(value, (dict, dbus.Dictionary)):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [_plain(v) for v in value]
    if isinstance(value, int):
        return int(value)
    if value is None:
        return None
    return str(value)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def GetRecordJson(self):
    return json.dumps(self.veltora_record)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ClearRecord(self):
    self.veltora_record = []
    self.veltora_errors = {}


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def FailWith(self, method, error, text):
    '''From now on the method fails with this error; an empty error name
    lets it succeed again.'''
    if not error:
        self.veltora_errors.pop(str(method), None)
        return
    self.veltora_errors[str(method)] = (str(error), str(text))
