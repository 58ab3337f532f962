#!/usr/bin/python3
'''veltora on a host that behaves as GNOME Shell's AppIndicator extension
(sni_host.py --like-gnome): the item's accessible description, read at
every icon change, is there and tells the state; after a switch to English
the menu the host keeps shows the English texts, which such a host takes
only from ItemsPropertiesUpdated.'''

import json
import os
import sys

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import (CMD_SETTINGS, HERE, MAINS, PYTHON, TIP_RECEIVING,  # noqa: E402
                     check, run, wait_for)
from sni_tray import ITEM_IFACE, click_english_flag  # noqa: E402


def host_counts(path):
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def menu_labels(counts):
    labels = counts.get('labels', {})
    return [labels[k] for k in sorted(labels, key=int) if k != '0']


def scenario(s):
    s.start_x()
    s.start_buses()
    s.start_shutdown_mocks()
    counts_path = os.path.join(s.work, 'host-counts.json')
    s.spawn('sni-host', [PYTHON, os.path.join(HERE, 'sni_host.py'), '--like-gnome',
                         '--counts', counts_path])
    wait_for(lambda: s.bus().name_has_owner('org.kde.StatusNotifierWatcher'), 'the host')
    s.open_ups()
    s.write_hive()

    s.start_veltora('--dry-run')
    counts = wait_for(lambda: host_counts(counts_path).get('items') and host_counts(counts_path),
                      'the item registering with the host')
    check(menu_labels(counts) == ['Info', 'Einstellungen', '-', 'Beenden'],
          f'the host keeps the menu {menu_labels(counts)}')

    # Each icon change: the host reads the description, which says the state.
    at = s.wait_state(['park'])
    s.send(MAINS)
    at = s.wait_state([f'tip {TIP_RECEIVING}'], at)
    wait_for(lambda: host_counts(counts_path)['accessible_desc'] == TIP_RECEIVING or
             host_counts(counts_path)['errors'], 'the description read at the icon change')
    counts = host_counts(counts_path)
    check(not counts['errors'], f'the host got errors: {counts["errors"][:3]}')
    check(counts['accessible_desc'] == TIP_RECEIVING,
          f'the description is {counts["accessible_desc"]!r}')

    # English: the kept menu follows.
    name, path = counts['items'][0]
    item = s.bus().get_object(name, path)
    item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM_IFACE)
    s.wait_state([f'command {CMD_SETTINGS}', 'unpark'], at)
    window = wait_for(s.settings_window_shown, 'the settings window on screen')[0]
    click_english_flag(s, window)
    try:
        wait_for(lambda: menu_labels(host_counts(counts_path)) ==
                 ['About', 'Settings', '-', 'Close'], 'the English texts in the kept menu',
                 timeout=15)
    finally:
        s.screenshot('english')
    check(not host_counts(counts_path)['errors'], 'the host got errors')


if __name__ == '__main__':
    sys.exit(run(scenario))
