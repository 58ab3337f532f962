#!/usr/bin/env python3
"""Serves pseudo-terminals to a Windows test program as its COM ports.

Creates one pty per port name, links it into the Wine prefix's dosdevices
(com7 -> /dev/pts/N), runs the command, and sends bytes into a port's
master side whenever the program asks on its standard output with a line
"@@send PORT COUNT" (bytes 0, 1, 2, ... COUNT-1). "@@unplug PORT" takes a
port away as an unplugged adapter goes (its pty hung up, its link gone);
"@@plug PORT" brings a port (back, or for the first time) on a new pty.
Other output lines are passed through. The links are removed again at the end.

The prefix is $WINEPREFIX (~/.wine when unset).

usage: pty_host.py PORT[,PORT...] -- COMMAND...
"""
import os
import subprocess
import sys
import termios
import tty


def main():
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    ports = sys.argv[1].split(",")
    command = sys.argv[sys.argv.index("--") + 1:]
    dosdevices = os.path.join(prefix, "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    masters, links = {}, []

    def plug(port):
        master, slave = os.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        link = os.path.join(dosdevices, port.lower())
        if os.path.islink(link) or os.path.exists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        if link not in links:
            links.append(link)
        # The slave stays open here too, so the master never sees a hangup
        # between the program's opens.
        masters[port.upper()] = (master, slave)

    def unplug(port):
        link = os.path.join(dosdevices, port.lower())
        if os.path.islink(link):
            os.unlink(link)
        # Closing the master hangs up every open of the slave.
        for fd in masters.pop(port.upper(), ()):
            os.close(fd)

    for port in ports:
        plug(port)
    code = 1
    try:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, bufsize=1)
        for line in proc.stdout:
            if line.startswith("@@send "):
                _tag, port, count = line.split()
                data = bytes(i % 256 for i in range(int(count)))
                os.write(masters[port.upper()][0], data)
                continue
            if line.startswith("@@plug "):
                plug(line.split()[1])
                continue
            if line.startswith("@@unplug "):
                unplug(line.split()[1])
                continue
            sys.stdout.write(line)
            sys.stdout.flush()
        code = proc.wait()
    finally:
        for link in links:
            if os.path.islink(link):
                os.unlink(link)
        for master, slave in masters.values():
            os.close(master)
            os.close(slave)
    return code


if __name__ == "__main__":
    sys.exit(main())
