#!/usr/bin/python3
'''A minimal XEmbed tray host that offers a 32-bit (ARGB) visual to its
icons, as compositing panels do: it owns _NET_SYSTEM_TRAY_S0, announces
itself, docks each icon that asks into its panel and prints the id of its
panel once it is ready and of each icon window it docks. Runs until it is
stopped.'''

import struct
import sys

import xcffib
import xcffib.xproto as xp

REQUEST_DOCK = 0
XEMBED_EMBEDDED_NOTIFY = 0
ICON_SIZE = 22


def atom(x, name):
    return x.InternAtom(False, len(name), name).reply().atom


def argb_visual(screen):
    for depth in screen.allowed_depths:
        if depth.depth != 32:
            continue
        for visual in depth.visuals:
            if visual._class == xp.VisualClass.TrueColor:
                return visual.visual_id
    raise SystemExit('argb_tray_host: the screen has no 32-bit visual')


def client_message(window, type_, data):
    return struct.pack('=BBHII5I', 33, 32, 0,  # ClientMessage, 32-bit data
                       window, type_, *(list(data) + [0] * 5)[:5])


def main():
    conn = xcffib.connect()
    x = conn.core
    screen = conn.get_setup().roots[0]
    visual = argb_visual(screen)

    colormap = conn.generate_id()
    x.CreateColormap(xp.ColormapAlloc._None, colormap, screen.root, visual)
    panel = conn.generate_id()
    x.CreateWindow(32, panel, screen.root, 0, 0, 4 * ICON_SIZE, ICON_SIZE, 0,
                   xp.WindowClass.InputOutput, visual,
                   xp.CW.BackPixel | xp.CW.BorderPixel | xp.CW.EventMask | xp.CW.Colormap,
                   [0xff404040, 0, xp.EventMask.SubstructureNotify, colormap])
    x.MapWindow(panel)

    selection = atom(x, '_NET_SYSTEM_TRAY_S0')
    opcode = atom(x, '_NET_SYSTEM_TRAY_OPCODE')
    xembed = atom(x, '_XEMBED')
    x.ChangeProperty(xp.PropMode.Replace, panel, atom(x, '_NET_SYSTEM_TRAY_VISUAL'),
                     xp.Atom.VISUALID, 32, 1, struct.pack('=I', visual))
    x.SetSelectionOwner(panel, selection, xp.Time.CurrentTime)
    x.SendEvent(False, screen.root, xp.EventMask.StructureNotify,
                client_message(screen.root, atom(x, 'MANAGER'),
                               [xp.Time.CurrentTime, selection, panel]))
    conn.flush()
    print(panel, flush=True)  # ready

    docked = 0
    while True:
        event = conn.wait_for_event()
        if not isinstance(event, xp.ClientMessageEvent) or event.type != opcode:
            continue
        data = event.data.data32
        if data[1] != REQUEST_DOCK:
            continue
        icon = data[2]
        x.ReparentWindow(icon, panel, docked * ICON_SIZE, 0)
        x.ConfigureWindow(icon, xp.ConfigWindow.Width | xp.ConfigWindow.Height,
                          [ICON_SIZE, ICON_SIZE])
        x.MapWindow(icon)
        x.SendEvent(False, icon, xp.EventMask.NoEvent,
                    client_message(icon, xembed, [xp.Time.CurrentTime, XEMBED_EMBEDDED_NOTIFY,
                                                  0, panel, 0]))
        conn.flush()
        docked += 1
        print(icon, flush=True)


if __name__ == '__main__':
    sys.exit(main())
