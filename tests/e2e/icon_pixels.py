'''The pixels of the XEmbed icon window as the X server holds them, read
over a connection of the test's own.'''

import time

import xcffib
import xcffib.xproto

from harness import Failure, wait_for

Z_PIXMAP = xcffib.xproto.ImageFormat.ZPixmap


class IconWindow:
    def __init__(self, display, clear_to=None):
        '''clear_to: a background pixel given to the window before each
        Expose, for a window whose background is none: there the clearing
        leaves the old pixels, and a read could not tell whether Qt has
        answered the Expose yet.'''
        self.clear_to = clear_to
        self.conn = xcffib.connect(display=display)
        self.x = self.conn.core
        self.root = self.conn.get_setup().roots[0].root
        self._class_atom = self.x.InternAtom(False, len('WM_CLASS'), 'WM_CLASS').reply().atom

    def close(self):
        self.conn.disconnect()

    def _wm_class(self, window):
        reply = self.x.GetProperty(False, window, self._class_atom,
                                   xcffib.xproto.Atom.STRING, 0, 64).reply()
        return bytes(reply.value.buf()).split(b'\0')[0].decode(errors='replace')

    def _descendants(self, window):
        for child in self.x.QueryTree(window).reply().children:
            yield child
            yield from self._descendants(child)

    def find(self):
        '''The icon window docked in trayer's panel; None while there is none.'''
        for top in self.x.QueryTree(self.root).reply().children:
            if self._wm_class(top) != 'panel':
                continue
            for window in self._descendants(top):
                attributes = self.x.GetWindowAttributes(window).reply()
                if (self._wm_class(window) == 'veltora' and
                        attributes.map_state == xcffib.xproto.MapState.Viewable):
                    return window
        return None

    def wait(self):
        return wait_for(self.find, 'the icon window in the tray')

    def pixels(self, window):
        geometry = self.x.GetGeometry(window).reply()
        reply = self.x.GetImage(Z_PIXMAP, window, 0, 0, geometry.width, geometry.height,
                                0xffffffff).reply()
        return bytes(reply.data.buf())

    def expose(self, window):
        '''Clears the window to its background and has the server send Qt
        an Expose for all of it, as a window moved away from it would.'''
        if self.clear_to is not None:
            self.x.ChangeWindowAttributes(window, xcffib.xproto.CW.BackPixel, [self.clear_to])
        self.x.ClearArea(True, window, 0, 0, 0, 0)
        self.conn.flush()

    def shows(self, window, picture, what):
        '''Waits until the window shows picture; an Expose from outside then
        brings back the same picture, not an older one.'''
        wait_for(lambda: self.pixels(window) == picture, f'the icon window to show {what}')
        self.expose(window)
        wait_for(lambda: self.pixels(window) == picture,
                 f'the icon window to show {what} again after an Expose')

    def settled(self, window, interval=1.0, timeout=30.0):
        '''The window's pixels once two reads interval apart give the same.'''
        deadline = time.monotonic() + timeout
        last = self.pixels(window)
        while time.monotonic() < deadline:
            time.sleep(interval)
            now = self.pixels(window)
            if now == last:
                return now
            last = now
        raise Failure(f'the icon window did not settle in {timeout:.0f} s')
