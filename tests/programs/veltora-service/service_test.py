#!/usr/bin/env python3
"""VeltoraService.exe installed and run by Wine's services.exe.

In a copy of a prepared prefix with a wineserver of its own: COM1 and COM2
are pseudo-terminals; the service is installed with --install (started by
the control manager), fed mains and battery telegrams, restarted in the
middle of its power-off countdown, told to reload (veltora-config.exe),
stopped and uninstalled. Wine's ReportEventW, InitiateSystemShutdownExW and
AbortSystemShutdownW only log what they are given (WINEDEBUG channels
eventlog and advapi); services.exe's standard error, which its services
inherit, is where the test reads them.

With --installer, the installer instead: a silent install with /SERVICE
registers and starts the service, a silent upgrade stops it and starts it
again, the uninstaller stops and deletes it and both event sources.

usage: service_test.py PREPARED_PREFIX VeltoraService.exe veltora-config.exe
       service_test.py --installer PREPARED_PREFIX Veltora-Setup.exe
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\VeltoraService"
SETTINGS_KEY = r"HKLM\Software\Orlan\Veltora"
INSTALLED = r"C:\Program Files\Veltora"

EVENT = re.compile(r"^([0-9a-f]+):fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,"
                   r"0x([0-9a-f]+),[0-9A-Fa-f]+,0x([0-9a-f]+),")
STRING = re.compile(r'^([0-9a-f]+):(?:trace|warn|err):eventlog:ReportEventW L"(.*)"$')


class Failure(Exception):
    pass


class Wine:
    def __init__(self, prefix, log_path):
        self.env = dict(os.environ, WINEPREFIX=prefix,
                        WINEDEBUG="-all,+eventlog,fixme+advapi",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.log_path = log_path

    def run(self, *args, check=True):
        proc = subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                              errors="replace", timeout=120)
        if check and proc.returncode != 0:
            raise Failure(f"wine {' '.join(args)}: exit {proc.returncode}: {proc.stderr.strip()[-500:]}")
        return proc

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read().splitlines()

    def events(self):
        """(id, type, strings) of every ReportEventW so far, in order."""
        events, open_events = [], {}
        for line in self.log():
            m = EVENT.match(line)
            if m:
                tid, etype, eid, count = m.group(1), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)
                event = (eid & 0xFFFF, etype, [])
                events.append(event)
                open_events[tid] = (event, count)
                continue
            m = STRING.match(line)
            if m and m.group(1) in open_events:
                event, count = open_events[m.group(1)]
                if len(event[2]) < count:
                    event[2].append(m.group(2))
        return events

    def wait_for(self, what, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            result = predicate()
            if result:
                return result
            time.sleep(0.3)
        tail = "\n".join(self.log()[-25:])
        raise Failure(f"timed out waiting for {what}; log ends:\n{tail}")

    def wait_event(self, eid, after=0, timeout=30):
        def found():
            matches = [e for e in self.events()[after:] if e[0] == eid]
            return matches[0] if matches else None
        return self.wait_for(f"event {eid}", found, timeout)

    def state(self):
        out = self.run("sc", "query", "VeltoraService", check=False).stdout
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
        return m.group(1) if m else None


def telegram(battery, sequence):
    data = bytearray(20)
    data[0] = 0x08 if battery else 0x00
    data[1] = sequence & 0xFF
    return bytes([0xE4, ord("!")]) + bytes(data) + bytes([0xE4, ord('"')])


def boot(prepared, tmp):
    prefix = os.path.join(tmp, "prefix")
    shutil.copytree(prepared, prefix, symlinks=True)
    wine = Wine(prefix, os.path.join(tmp, "wine.log"))
    subprocess.run(["wineserver", "-p"], env=wine.env, check=True)
    with open(wine.log_path, "w") as log:
        subprocess.run(["wineboot"], env=wine.env, stdout=subprocess.DEVNULL, stderr=log, check=True)
    return wine


def installer_main(prepared, setup):
    tmp = tempfile.mkdtemp(prefix="veltora-service-setup-")
    wine = None
    failures = 0

    def check(what, condition, detail=""):
        nonlocal failures
        if condition:
            print(f"service installer: ok: {what}")
        else:
            print(f"service installer: FAILED: {what} {detail}", file=sys.stderr)
            failures += 1

    try:
        wine = boot(prepared, tmp)
        folder = os.path.join(wine.env["WINEPREFIX"], "drive_c", "Program Files", "Veltora")
        sources = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application"
        run_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"

        check("silent install with /SERVICE exits 0", wine.run(setup, "/S", "/SERVICE", check=False).returncode == 0)
        wine.wait_for("RUNNING", lambda: wine.state() == "RUNNING")
        check("service running", True)
        for name in ("Veltora.exe", "VeltoraService.exe", "veltora-config.exe"):
            check(f"{name} installed", os.path.exists(os.path.join(folder, name)))
        for source, program in (("VeltoraService", "VeltoraService.exe"), ("Veltora", "Veltora.exe")):
            out = wine.run("reg", "query", sources + "\\" + source, check=False).stdout
            check(f"event source {source} names {program}", program in out, out)
        run = wine.run("reg", "query", run_key, "/v", "Veltora", check=False)
        check("the service alone: no start at logon", run.returncode != 0, run.stdout)
        wine.wait_event(140)

        # An upgrade stops the service and starts it again, and keeps the choice.
        mark = len(wine.events())
        check("silent upgrade exits 0", wine.run(setup, "/S", check=False).returncode == 0)
        wine.wait_event(150, mark)
        wine.wait_event(140, mark)
        wine.wait_for("RUNNING", lambda: wine.state() == "RUNNING")
        check("upgrade stopped and restarted the service", True)
        run = wine.run("reg", "query", run_key, "/v", "Veltora", check=False)
        check("upgrade keeps the choice", run.returncode != 0, run.stdout)

        # Uninstall: service and event sources gone, settings kept.
        wine.run("reg", "add", SETTINGS_KEY, "/v", "ComPort", "/d", "COM5", "/f")
        check("silent uninstall exits 0",
              wine.run(r"C:\Program Files\Veltora\uninstall.exe", "/S", check=False).returncode == 0)
        wine.wait_for("the program folder to go", lambda: not os.path.exists(folder), 60)
        gone = wine.run("sc", "query", "VeltoraService", check=False)
        check("service deleted", "1060" in gone.stdout + gone.stderr or gone.returncode != 0, gone.stdout)
        for source in ("VeltoraService", "Veltora"):
            check(f"event source {source} removed",
                  wine.run("reg", "query", sources + "\\" + source, check=False).returncode != 0)
        kept = wine.run("reg", "query", SETTINGS_KEY, "/v", "ComPort", check=False).stdout
        check("settings kept", "COM5" in kept, kept)
    except Failure as e:
        print(f"service installer: FAILED: {e}", file=sys.stderr)
        failures += 1
    finally:
        if wine is not None:
            subprocess.run(["wineserver", "-k"], env=wine.env)
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--installer":
        return installer_main(sys.argv[2], sys.argv[3])
    prepared, service_exe, config_exe = sys.argv[1:4]
    tmp = tempfile.mkdtemp(prefix="veltora-service-")
    wine = None
    ptys = {}
    failures = 0
    try:
        wine = boot(prepared, tmp)
        prefix = wine.env["WINEPREFIX"]
        for port in ("COM1", "COM2"):
            master, slave = os.openpty()
            tty.setraw(slave)
            ptys[port] = (master, slave)
        folder = os.path.join(prefix, "drive_c", "Program Files", "Veltora")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(service_exe, folder)
        shutil.copy(config_exe, folder)

        # After the boot: Wine's mount manager links COM1 to /dev/ttyS0 as it
        # starts, over any link made before.
        for port, (_master, slave) in ptys.items():
            link = os.path.join(prefix, "dosdevices", port.lower())
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(os.ttyname(slave), link)
        service = INSTALLED + r"\VeltoraService.exe"
        config = INSTALLED + r"\veltora-config.exe"

        sequence = 0

        def feed(port, battery, count=3):
            nonlocal sequence
            for _ in range(count):
                os.write(ptys[port][0], telegram(battery, sequence))
                sequence += 1
                time.sleep(0.3)

        def check(what, condition, detail=""):
            nonlocal failures
            if condition:
                print(f"service: ok: {what}")
            else:
                print(f"service: FAILED: {what} {detail}", file=sys.stderr)
                failures += 1

        wine.run(config, "--no-reload", "set", "port", "COM1", "delay", "120", "abort", "on")
        # A bad value anywhere in a set writes nothing: all or none.
        for bad in (["port", "COM2", "delay", "86401"], ["port", "LPT1"], ["delay", "12x"],
                    ["port", "nut://host:99999/ups"], ["abort", "maybe"], ["colour", "red"]):
            refused = wine.run(config, "--no-reload", "set", *bad, check=False)
            check(f"veltora-config set {' '.join(bad)} is refused with one line",
                  refused.returncode == 2 and refused.stderr.count("veltora-config:") == 1, refused.stderr)
        shown = wine.run(config, "show").stdout.split()
        check("veltora-config show after refusals", shown == ["port", "COM1", "delay", "120", "abort", "on"], shown)

        # Installed and started by the control manager.
        wine.run(service, "--install")
        wine.wait_for("RUNNING", lambda: wine.state() == "RUNNING")
        opened = wine.wait_event(100)
        check("port opened event names COM1", opened[2][:1] == ["COM1"], opened)
        settings = [e for e in wine.events() if e[0] == 140]
        check("settings read event", settings and settings[0][2] == ["read", "COM1", "120", "cancels it"],
              settings)
        record_key = wine.run("reg", "query", SERVICE_KEY, check=False).stdout
        check("auto start, LocalService", re.search(r"Start\s+REG_DWORD\s+0x2", record_key) and
              "LocalService" in record_key, record_key)
        source = wine.run("reg", "query",
                          r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VeltoraService",
                          check=False).stdout
        check("event source registered with the program's message table", "VeltoraService.exe" in source, source)

        # Mains: the link comes up, one event however many telegrams.
        mark = len(wine.events())
        feed("COM1", battery=False)
        wine.wait_event(110, mark)
        # Battery: one power-off request, with the delay and the power reason.
        mark = len(wine.events())
        feed("COM1", battery=True, count=4)
        battery = wine.wait_event(120, mark)
        check("on-battery event with the delay", len(battery[2]) == 2 and battery[2][1] == "120"
              and re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$", battery[2][0]), battery)
        check("on-battery is a warning", battery[1] == 2, battery)
        time.sleep(1)
        requests = [l for l in wine.log() if "InitiateSystemShutdownExW" in l]
        check("one power-off request for four battery telegrams", len(requests) == 1, requests)
        check("power-off after 120 s with reason power/environment (0x6000c)",
              requests and re.search(r"\b120 1 0 0x6000c\b", requests[0]), requests)
        check("one on-battery event", len([e for e in wine.events()[mark:] if e[0] == 120]) == 1)
        recorded = wine.run("reg", "query", SERVICE_KEY + r"\Parameters", "/v", "PowerOffPending",
                            check=False)
        check("the power-off is remembered", recorded.returncode == 0, recorded.stderr)

        # A restart mid-countdown takes its own power-off over; mains aborts it.
        wine.run("sc", "stop", "VeltoraService")
        wine.wait_for("STOPPED", lambda: wine.state() == "STOPPED")
        mark = len(wine.events())
        wine.run("sc", "start", "VeltoraService")
        adopted = wine.wait_event(124, mark)
        check("restart adopts the pending power-off", adopted[2] == battery[2][:1], adopted)
        mark = len(wine.events())
        feed("COM1", battery=True, count=2)
        feed("COM1", battery=False)
        wine.wait_event(121, mark)
        # (Wine's AbortSystemShutdownW logs nothing; event 121 follows only
        # an abort the system accepted.)
        check("no second power-off request after the restart",
              len([l for l in wine.log() if "InitiateSystemShutdownExW" in l]) == 1)
        recorded = wine.run("reg", "query", SERVICE_KEY + r"\Parameters", "/v", "PowerOffPending",
                            check=False)
        check("the cancelled power-off is forgotten", recorded.returncode != 0)

        # A reload takes a changed port: COM2 opened, its telegrams arrive.
        mark = len(wine.events())
        wine.run(config, "set", "port", "COM2")
        reopened = wine.wait_event(100, mark)
        check("reload opens COM2", reopened[2][:1] == ["COM2"], reopened)
        reloaded = [e for e in wine.events()[mark:] if e[0] == 140]
        check("settings reloaded event", reloaded and reloaded[0][2][:2] == ["reloaded", "COM2"], reloaded)
        mark = len(wine.events())
        feed("COM2", battery=False)
        wine.wait_event(110, mark)

        # Unreadable settings keep the running ones.
        wine.run("reg", "add", SETTINGS_KEY, "/v", "Shutdown Time", "/t", "REG_SZ", "/d", "soon", "/f")
        mark = len(wine.events())
        wine.run(config, "reload")
        kept = wine.wait_event(141, mark)
        check("unreadable settings are kept", "Shutdown Time" in kept[2][0], kept)
        time.sleep(1)
        check("no port change on kept settings", not [e for e in wine.events()[mark:] if e[0] in (100, 101)])

        # A record from another boot is somebody else's business: not taken
        # over, and mains cancels nothing.
        wine.run("sc", "stop", "VeltoraService")
        wine.wait_for("STOPPED", lambda: wine.state() == "STOPPED")
        far_future = (2**62).to_bytes(8, "little") + (1).to_bytes(8, "little")
        wine.run("reg", "add", SERVICE_KEY + r"\Parameters", "/v", "PowerOffPending", "/t", "REG_BINARY",
                 "/d", far_future.hex(), "/f")
        mark = len(wine.events())
        wine.run("sc", "start", "VeltoraService")
        wine.wait_for("RUNNING", lambda: wine.state() == "RUNNING")
        feed("COM2", battery=False)
        wine.wait_event(110, mark)
        feed("COM2", battery=False)
        time.sleep(1)
        check("a record of another boot is neither adopted nor cancelled",
              not [e for e in wine.events()[mark:] if e[0] in (124, 121)], wine.events()[mark:])
        recorded = wine.run("reg", "query", SERVICE_KEY + r"\Parameters", "/v", "PowerOffPending",
                            check=False)
        check("... and forgotten", recorded.returncode != 0)

        # STOP ends it cleanly.
        mark = len(wine.events())
        wine.run("sc", "stop", "VeltoraService")
        wine.wait_for("STOPPED", lambda: wine.state() == "STOPPED")
        wine.wait_event(150, mark)
        query = wine.run("sc", "query", "VeltoraService").stdout
        check("stopped with exit code 0", re.search(r"WIN32_EXIT_CODE\s*:\s*0\b", query), query)

        # Uninstall: service and event source gone, settings kept.
        wine.run(service, "--uninstall")
        gone = wine.run("sc", "query", "VeltoraService", check=False)
        check("service deleted", gone.returncode != 0 or "1060" in gone.stdout + gone.stderr, gone.stdout)
        source = wine.run("reg", "query",
                          r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\VeltoraService",
                          check=False)
        check("event source removed", source.returncode != 0)
        kept = wine.run("reg", "query", SETTINGS_KEY, "/v", "ComPort", check=False).stdout
        check("settings kept", "COM2" in kept, kept)
    except Failure as e:
        print(f"service: FAILED: {e}", file=sys.stderr)
        failures += 1
    finally:
        if wine is not None:
            subprocess.run(["wineserver", "-k"], env=wine.env)
        for master, slave in ptys.values():
            os.close(master)
            os.close(slave)
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
