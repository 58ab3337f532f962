#!/usr/bin/python3
'''veltora in an XEmbed tray that offers a 32-bit visual: the icon window
takes it, and after each change, and after an Expose, shows the picture Qt
painted for that state.'''

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from harness import (BATTERY, HERE, ICON_BATTERY, ICON_BATTERY_PULSE, ICON_OK,  # noqa: E402
                     ICON_OK_PULSE, MAINS, PYTHON, check, run)
from icon_pixels import IconWindow  # noqa: E402


def scenario(s):
    s.start_desktop_with_ups()
    host = s.spawn('argb-tray', [PYTHON, os.path.join(HERE, 'argb_tray_host.py')],
                   stdout=subprocess.PIPE)
    host.stdout.readline()  # the panel: the tray is there

    s.start_veltora('--dry-run')
    at = s.wait_state(['add 133'])
    window = int(host.stdout.readline())
    # Qt's window on a 32-bit visual has no background: cleared, it turns
    # opaque red until Qt answers the Expose.
    icon = IconWindow(s.display, clear_to=0xffff0000)
    depth = icon.x.GetGeometry(window).reply().depth
    check(depth == 32, f'the icon window has depth {depth}, not the tray\'s 32')
    no_link = icon.settled(window)

    # Qt paints each picture the first time; pulse then steady picture.
    s.send(MAINS)
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'icon {ICON_OK}'], at)
    receiving = icon.settled(window)
    s.send(BATTERY)
    at = s.wait_state([f'icon {ICON_OK_PULSE}', f'icon {ICON_BATTERY}'], at)
    battery = icon.settled(window)
    check(len({no_link, receiving, battery}) == 3, 'two status pictures look the same')

    # Then the pictures come again, while Qt's own copy holds another one.
    s.send(BATTERY)
    at = s.wait_state([f'icon {ICON_BATTERY_PULSE}', f'icon {ICON_BATTERY}'], at)
    icon.shows(window, battery, 'battery')
    s.send(MAINS)
    at = s.wait_state([f'icon {ICON_BATTERY_PULSE}', f'icon {ICON_OK}'], at)
    icon.shows(window, receiving, 'receiving')


if __name__ == '__main__':
    sys.exit(run(scenario))
