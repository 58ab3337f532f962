#!/usr/bin/python3
'''A StatusNotifierItem host for the benchmarks: a StatusNotifierWatcher
with a host registered, which reads an item's icon and tooltip anew after
each NewIcon and NewToolTip signal and its menu layout after each
LayoutUpdated, as a desktop panel does. It counts what it reads and rewrites
--counts with the totals after each read, so a benchmark sees what the item
made the host do.

With --like-gnome it also does what GNOME Shell's AppIndicator extension
does: it reads IconAccessibleDesc at each NewIcon (recording the errors it
gets), and keeps the menu items it knows: after a LayoutUpdated it takes
labels for new ids only, and the labels of known ids from
ItemsPropertiesUpdated. Items, labels, description and errors go to
--counts as well.

Runs on the session bus in $DBUS_SESSION_BUS_ADDRESS until SIGTERM.'''

import argparse
import json
import os
import signal

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
PROPS = 'org.freedesktop.DBus.Properties'
INTROSPECTABLE = 'org.freedesktop.DBus.Introspectable'

# Qt reads the watcher's properties through an interface built from this.
WATCHER_XML = f'''<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
 <interface name="{PROPS}">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
 </interface>
 <interface name="{INTROSPECTABLE}">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>
'''


class Watcher(dbus.service.Object):
    def __init__(self, bus, counts_path, like_gnome=False):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.bus = bus
        self.counts_path = counts_path
        self.like_gnome = like_gnome
        self.items = []
        self.counts = {'NewIcon': 0, 'NewToolTip': 0, 'NewStatus': 0, 'LayoutUpdated': 0,
                       'ItemsPropertiesUpdated': 0, 'icon_bytes': 0}
        if like_gnome:
            self.counts.update({'items': [], 'labels': {}, 'accessible_desc': None, 'errors': []})
        self.save()

    def save(self):
        with open(self.counts_path + '.new', 'w', encoding='ascii') as f:
            json.dump(self.counts, f)
        os.replace(self.counts_path + '.new', self.counts_path)

    def count(self, what, amount=1):
        self.counts[what] = self.counts.get(what, 0) + amount
        self.save()

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        name, path = (sender, service) if service.startswith('/') else (service, '/StatusNotifierItem')
        self.items.append(f'{name}{path}')
        item = self.bus.get_object(name, path, introspect=False)

        def read_icon():
            pixmaps = item.Get(ITEM, 'IconPixmap', dbus_interface=PROPS)
            self.count('icon_bytes', sum(len(p[2]) for p in pixmaps))

        def read_layout():
            menu_path = item.Get(ITEM, 'Menu', dbus_interface=PROPS)
            _, layout = self.bus.get_object(name, menu_path, introspect=False).GetLayout(
                dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature='s'),
                dbus_interface=MENU)
            return layout

        def on_signal(*args, member=None):
            self.count(member)
            if member == 'NewIcon':
                read_icon()
                if self.like_gnome:
                    self.read_accessible_desc(item)
            elif member == 'NewToolTip':
                item.Get(ITEM, 'ToolTip', dbus_interface=PROPS)
            elif member == 'LayoutUpdated':
                layout = read_layout()
                if self.like_gnome:
                    self.keep_labels(layout, new_ids_only=True)
            elif member == 'ItemsPropertiesUpdated' and self.like_gnome:
                labels = self.counts['labels']
                for item_id, props in args[0]:
                    if 'label' in props and str(int(item_id)) in labels:
                        labels[str(int(item_id))] = str(props['label'])
                self.save()
        for member in ('NewIcon', 'NewToolTip', 'NewStatus'):
            self.bus.add_signal_receiver(on_signal, member, ITEM, name, path, member_keyword='member')
        for member in ('LayoutUpdated', 'ItemsPropertiesUpdated'):
            self.bus.add_signal_receiver(on_signal, member, MENU, name, member_keyword='member')
        read_icon()
        if self.like_gnome:
            self.counts['items'].append([name, path])
            self.read_accessible_desc(item)
            self.keep_labels(read_layout(), new_ids_only=False)
        self.StatusNotifierItemRegistered(f'{name}{path}')

    def read_accessible_desc(self, item):
        try:
            self.counts['accessible_desc'] = str(
                item.Get(ITEM, 'IconAccessibleDesc', dbus_interface=PROPS))
        except dbus.exceptions.DBusException as error:
            self.counts['errors'].append(f'IconAccessibleDesc: {error.get_dbus_name()}')
        self.save()

    def keep_labels(self, layout, new_ids_only):
        labels = self.counts['labels']
        for child in layout[2]:
            child_id, props = str(int(child[0])), child[1]
            if new_ids_only and child_id in labels:
                continue
            labels[child_id] = ('-' if str(props.get('type', '')) == 'separator'
                                else str(props.get('label', '')))
        self.save()

    @dbus.service.method(WATCHER, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, _service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, _item):
        pass

    @dbus.service.method(INTROSPECTABLE, in_signature='', out_signature='s')
    def Introspect(self):  # pylint: disable=invalid-name
        return WATCHER_XML

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, _interface, prop):
        return self.GetAll(WATCHER)[prop]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, _interface):
        return {'IsStatusNotifierHostRegistered': dbus.Boolean(True),
                'ProtocolVersion': dbus.Int32(0),
                'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s')}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n', maxsplit=1)[0])
    parser.add_argument('--counts', required=True)
    parser.add_argument('--like-gnome', action='store_true',
                        help="behave as GNOME Shell's AppIndicator extension")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, args.counts, args.like_gnome)
    # The name last: a client that sees it finds the object ready.
    name = dbus.service.BusName(WATCHER, bus)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    del name, watcher


if __name__ == '__main__':
    main()
