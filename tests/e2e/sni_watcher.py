'''A StatusNotifierWatcher with a host registered, as a desktop panel that
shows StatusNotifierItems offers it. Items that register are listed and
recorded, so a test can find the item's service.'''

import dbus
from dbusmock import MOCK_IFACE

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.veltora_items = []
    mock.AddProperties(MAIN_IFACE, {
        'IsStatusNotifierHostRegistered': dbus.Boolean(True),
        'ProtocolVersion': dbus.Int32(0),
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
    })


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def RegisterStatusNotifierItem(self, service, sender=None):
    # An item names either its bus name or its object path; a path means the
    # item lives on the sender's connection.
    name = str(service)
    item = name if not name.startswith('/') else f'{sender}{name}'
    self.veltora_items.append({'service': name, 'sender': str(sender)})
    self.Set(MAIN_IFACE, 'RegisteredStatusNotifierItems',
             dbus.Array([i['service'] for i in self.veltora_items], signature='s'))
    self.EmitSignal(MAIN_IFACE, 'StatusNotifierItemRegistered', 's', [item])


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='')
def RegisterStatusNotifierHost(self, _service):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='aa{ss}')
def GetItems(self):
    return dbus.Array([dbus.Dictionary(i, signature='ss') for i in self.veltora_items],
                      signature='a{ss}')
