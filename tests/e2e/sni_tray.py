#!/usr/bin/python3
'''veltora with a StatusNotifierItem host (a watcher on the session bus):
the item's tooltip and exported menu over D-Bus, the menu's texts following
the language, Settings through the menu and through an activation, the host
coming back, and the end on SIGTERM.'''

import os
import signal
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import (CMD_SETTINGS, HERE, ICON_NO_LINK, MAINS, TIP_RECEIVING,  # noqa: E402
                     TIP_WAITING, Failure, check, run, wait_for)

ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'


def watcher_items(s):
    try:
        watcher = s.bus().get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
        return list(watcher.GetItems(dbus_interface=MOCK_IFACE))
    except dbus.exceptions.DBusException:
        return []


def item_object(s):
    items = wait_for(lambda: watcher_items(s), 'the item registering with the watcher')
    service = str(items[-1]['service'])
    path = '/StatusNotifierItem'
    if service.startswith('/'):
        service, path = str(items[-1]['sender']), service
    return s.bus().get_object(service, path), service


def item_tooltip(item):
    '''The ToolTip property: (icon name, icon pixmaps, title, text).'''
    tip = item.Get(ITEM_IFACE, 'ToolTip', dbus_interface=PROPS_IFACE)
    return f'{tip[2]}\n{tip[3]}'


def menu_items(s, service, item, announce=True):
    path = item.Get(ITEM_IFACE, 'Menu', dbus_interface=PROPS_IFACE)
    menu = s.bus().get_object(service, path)
    # Most hosts announce each opening before they read the layout.
    if announce:
        menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU_IFACE)
    _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature='s'),
                               dbus_interface=MENU_IFACE)
    entries = []
    for child in layout[2]:
        child_id, props = int(child[0]), child[1]
        if str(props.get('type', '')) == 'separator':
            entries.append((child_id, '-'))
        elif props.get('visible', True):
            entries.append((child_id, str(props.get('label', ''))))
    return menu, entries


def click(s, menu, entries, label):
    ids = [i for i, text in entries if text == label]
    check(ids, f'no item "{label}" in {entries}')
    menu.Event(dbus.Int32(ids[0]), 'clicked', dbus.Int32(0, variant_level=1),
               dbus.UInt32(0), dbus_interface=MENU_IFACE)


def click_english_flag(s, window):
    '''Switches the settings window on screen to English.'''
    x, y, width, height = s.geometry(window)
    # The flags sit at the window's bottom left, the English one second
    # (template: 33,109, 21 x 20 dialog units of 183 x 134).
    flag_x = x + width * (33 + 10) // 183
    flag_y = y + height * (109 + 10) // 134
    s.xdotool('mousemove', '--sync', str(flag_x), str(flag_y))
    s.xdotool('click', '1')
    time.sleep(0.5)


def scenario(s):
    s.start_x()
    s.start_buses()
    s.start_shutdown_mocks()
    watcher_template = os.path.join(HERE, 'sni_watcher.py')
    watcher = s.start_mock('watcher', watcher_template, system=False)
    s.open_ups()
    s.write_hive()

    s.start_veltora('--dry-run')
    at = s.wait_state(['add 133', 'tip Veltora', 'park', f'tip {TIP_WAITING}'])
    item, service = item_object(s)
    wait_for(lambda: TIP_WAITING in item_tooltip(item), 'the waiting tooltip on the item')
    props = item.GetAll(ITEM_IFACE, dbus_interface=PROPS_IFACE)
    check(props.get('IconPixmap') or props.get('IconName'), f'the item shows no icon: {props}')
    check(not s.settings_window_shown(), 'the settings window is on screen after start')

    s.send(MAINS)
    at = s.wait_state([f'tip {TIP_RECEIVING}'], at)
    wait_for(lambda: TIP_RECEIVING in item_tooltip(item), 'the receiving tooltip on the item')

    # The exported menu: the resource's items in the German texts.
    menu, entries = menu_items(s, service, item)
    check([text for _, text in entries] == ['Info', 'Einstellungen', '-', 'Beenden'],
          f'menu {entries}')
    click(s, menu, entries, 'Einstellungen')
    at = s.wait_state([f'command {CMD_SETTINGS}', 'unpark'], at)
    window = wait_for(s.settings_window_shown, 'the settings window on screen')[0]
    time.sleep(0.5)
    s.screenshot('settings-window')

    # The English flag: the next opening of the menu shows the English texts.
    click_english_flag(s, window)
    s.screenshot('settings-window-english')
    # A host that never announces an opening sees them with the next status
    # display, at most a watchdog period later.
    wait_for(lambda: [t for _, t in menu_items(s, service, item, announce=False)[1]] ==
             ['About', 'Settings', '-', 'Close'], 'the English menu texts unannounced',
             timeout=15)
    check([t for _, t in menu_items(s, service, item)[1]] == ['About', 'Settings', '-', 'Close'],
          'the English menu texts at an announced opening')

    # Info opens the About window, which closes with Return.
    menu, entries = menu_items(s, service, item)
    click(s, menu, entries, 'About')
    about = wait_for(lambda: s.visible_windows('^Veltora Info$'), 'the About window')[0]
    time.sleep(0.5)
    s.screenshot('about-window')
    s.xdotool('windowfocus', '--sync', about)
    s.xdotool('key', 'Return')
    wait_for(lambda: not s.visible_windows('^Veltora Info$'), 'the About window to close')
    s.check_running()

    # A left click on an item of this kind of host arrives as an activation.
    item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM_IFACE)
    at = s.wait_state([f'command {CMD_SETTINGS}', 'unpark'], at)

    # The host goes and comes back: the item registers again and shows the
    # icon and tooltip set last.
    at = s.wait_state([f'icon {ICON_NO_LINK}', 'tip No connection to UPS'], at, timeout=20)
    s.end(watcher)
    s.start_mock('watcher', watcher_template, system=False)
    at = s.wait_state(['host restarted', f'add {ICON_NO_LINK}', 'tip No connection to UPS'], at)
    item, service = item_object(s)
    wait_for(lambda: 'No connection to UPS' in item_tooltip(item), 'the tooltip after the restart')

    # SIGTERM ends it like the exit item: the icon is removed.
    s.veltora_proc.send_signal(signal.SIGTERM)
    try:
        s.veltora_proc.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure('veltora did not end on SIGTERM') from None
    check(s.veltora_proc.returncode == 0, f'exit status {s.veltora_proc.returncode}')
    s.veltora_proc = None
    s.wait_state(['delete'], at)


if __name__ == '__main__':
    sys.exit(run(scenario))
