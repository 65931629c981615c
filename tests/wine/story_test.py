"""The Windows program as a user meets it, under Wine: install over a data folder it did not make
(set aside, nothing of it carried), filter, status, stop, tamper, uninstall, a console run ended
by Ctrl-C, and a start while another program holds the data folder open.

Usage: story_test.py PATH/korin-selden-guard.exe PATH/ks_hold_folder.exe
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "blackbox", "lib"))
from wine_machine import WineMachine, enter_private_machine  # noqa: E402
from doh_fake import DohFake  # noqa: E402
from fake_resolver import FakeResolver, address_for  # noqa: E402
from ksbox import dig, write_lists  # noqa: E402

SERVICE = "KorinSeldenGuard"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services" + "\\" + SERVICE
DATA = r"C:\ProgramData\KorinSelden"
LISTED = "bloqueado.example"

# The browser policy values: (key below SOFTWARE\Policies, name, type, value or, for the
# extension rows, the length of the text).
POLICIES = [
    (r"Google\Chrome", "DnsOverHttpsMode", "sz", "off"),
    (r"Google\Chrome", "ForceGoogleSafeSearch", "dword", 1),
    (r"Google\Chrome", "ForceYouTubeRestrict", "dword", 2),
    (r"Google\Chrome", "BrowserGuestModeEnabled", "dword", 0),
    (r"Google\Chrome", "IncognitoModeAvailability", "dword", 1),
    (r"Microsoft\Edge", "DnsOverHttpsMode", "sz", "off"),
    (r"Microsoft\Edge", "ForceBingSafeSearch", "dword", 2),
    (r"Microsoft\Edge", "ForceGoogleSafeSearch", "dword", 1),
    (r"Microsoft\Edge", "ForceYouTubeRestrict", "dword", 2),
    (r"Microsoft\Edge", "BrowserGuestModeEnabled", "dword", 0),
    (r"Microsoft\Edge", "InPrivateModeAvailability", "dword", 1),
    (r"BraveSoftware\Brave", "DnsOverHttpsMode", "sz", "off"),
    (r"BraveSoftware\Brave", "ForceGoogleSafeSearch", "dword", 1),
    (r"BraveSoftware\Brave", "ForceYouTubeRestrict", "dword", 2),
    (r"BraveSoftware\Brave", "BrowserGuestModeEnabled", "dword", 0),
    (r"BraveSoftware\Brave", "IncognitoModeAvailability", "dword", 1),
    (r"BraveSoftware\Brave", "TorDisabled", "dword", 1),
    (r"Mozilla\Firefox\DNSOverHTTPS", "Enabled", "dword", 0),
    (r"Mozilla\Firefox\DNSOverHTTPS", "Locked", "dword", 1),
    (r"Mozilla\Firefox", "DisablePrivateBrowsing", "dword", 1),
    (r"Microsoft\Edge\ExtensionInstallForcelist", "4782", "sz-length", 88),
    (r"Mozilla\Firefox\Extensions\Install", "4782", "sz-length", 88),
    (r"Mozilla\Firefox\Extensions\Locked", "4782", "sz-length", 24),
]


def parse_reg(text):
    """{key lower-case: {value name: raw .reg data text}} of a `reg export`."""
    keys, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].lower(), {})
        elif current is not None and line.startswith('"') and "=" in line:
            name, _, data = line[1:].partition('"=')
            current[name] = data
    return keys


def policy_problems(machine, present):
    """What differs from the 23 values being all present (or all absent, their keys kept)."""
    keys = parse_reg(machine.reg_export(r"HKLM\SOFTWARE\Policies"))
    problems = []
    for key, name, kind, value in POLICIES:
        full = ("hkey_local_machine\\software\\policies\\" + key).lower()
        if full not in keys:
            problems.append(f"key {key} missing")
            continue
        data = keys[full].get(name)
        if not present:
            if data is not None:
                problems.append(f"{key}\\{name} still there")
            continue
        if kind == "dword":
            expected = "dword:%08x" % value
            ok = data == expected
        elif kind == "sz":
            expected = '"%s"' % value
            ok = data == expected
        else:
            expected = f"text of {value} characters"
            ok = data is not None and data.startswith('"') and len(data) - 2 == value
        if not ok:
            problems.append(f"{key}\\{name}: {data!r}, expected {expected}")
    return problems


def reg_text(data):
    """The text of a REG_SZ as `reg export` writes it ("..." with \\ and \" escapes)."""
    if data is None or not data.startswith('"'):
        return None
    return data[1:-1].replace('\\"', '"').replace("\\\\", "\\")


def service_record(machine):
    return parse_reg(machine.reg_export(SERVICE_KEY)).get(SERVICE_KEY.replace(
        "HKLM", "HKEY_LOCAL_MACHINE").lower(), {})


def state(machine):
    """The service's state as `sc query` prints it (RUNNING, STOPPED, ...), or None."""
    _, out = machine.sc("query", SERVICE)
    for line in out.splitlines():
        if "STATE" in line and ":" in line:
            return line.split(":", 1)[1].split()[1]
    return None


def wait_until(predicate, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.25)
    raise AssertionError(f"timed out waiting for {what}")


def events(machine):
    path = machine.unix_path(DATA + r"\events.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def tree(path):
    """Everything under a folder, seen from Linux: each entry's path with its mode, and for a file
    its content and modified time ("." is the folder itself)."""
    out = {".": (os.stat(path).st_mode,)}
    for root, dirs, files in os.walk(path):
        for name in dirs:
            p = os.path.join(root, name)
            out[os.path.relpath(p, path)] = (os.stat(p).st_mode,)
        for name in files:
            p = os.path.join(root, name)
            st = os.stat(p)
            with open(p, "rb") as f:
                out[os.path.relpath(p, path)] = (st.st_mode, f.read(), st.st_mtime_ns)
    return out


def chmod_tree(folder, folders, files):
    for root, names, others in os.walk(folder):
        os.chmod(root, folders)
        for name in others:
            os.chmod(os.path.join(root, name), files)


def write_foreign_lists(folder):
    """The lists in a data folder someone else made, as Wine shows one: Wine keeps no owner or
    DACL and reads rights from the Unix mode, so a folder and files anyone may read (0755, 0644)
    are what it shows for ones a user made under ProgramData. None of it is the service's."""
    write_lists(folder, {"explicito": [LISTED]})
    chmod_tree(folder, 0o755, 0o644)


def write_own_lists(folder):
    """The lists as the service writes them in its own folder, as Wine shows them: private
    folders and files (0700, 0600)."""
    write_lists(folder, {"explicito": [LISTED]})
    chmod_tree(folder, 0o700, 0o600)


def set_aside(machine):
    """The names of the folders set aside beside the data folder, in order."""
    parent = os.path.dirname(machine.unix_path(DATA))
    return sorted(n for n in os.listdir(parent) if n.startswith("KorinSelden.ajena-"))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def story(machine, exe, hold_exe, tmp):
    run = lambda *args: machine.run(exe, *args, timeout=180)
    folder = machine.unix_path(DATA)
    parent = os.path.dirname(folder)

    # A new PC: the lists are in place, written by someone else before the service's first
    # start; nothing is installed.
    write_foreign_lists(folder)
    written = tree(folder)
    code, out, err = run()
    check((code, out) == (0, b'{"running":false}\n'), f"status before install: {code} {out} {err}")

    # install: the service runs with its record, and the 23 policy values are written. The
    # folder it did not make is set aside as it was, and nothing of it comes across.
    code, out, err = run("install")
    check((code, out) == (0, "Servicio de Korin Selden instalado y en marcha.\n".encode()),
          f"install: {code} {out} {err}")
    aside = set_aside(machine)
    check(len(aside) == 1 and re.fullmatch(r"KorinSelden\.ajena-\d{8}-\d{6}-[a-z]{8}", aside[0]),
          f"folders set aside at install: {aside}")
    check(("se apartó en C:\\ProgramData\\" + aside[0]).encode() in err,
          f"install's report of the folder set aside: {err}")
    for name in ("listas/explicito.txt.gz", "listas/version.txt"):
        check(f"no se copió de la carpeta apartada: {name}: no es del servicio".encode() in err,
              f"install's report of {name}: {err}")
    check(tree(os.path.join(parent, aside[0])) == written, "the folder set aside changed")
    check(sorted(os.listdir(folder)) == [], f"came across: {sorted(os.listdir(folder))}")
    wait_until(lambda: state(machine) == "RUNNING", "the service to run")

    # The lists, as the service keeps them in its own folder, for the filter below: the service
    # stopped for it with the command, and started again.
    code, out, err = run("stop")
    check(code == 0 and state(machine) == "STOPPED", f"stop to place the lists: {code} {out} {err}")
    write_own_lists(folder)
    machine.sc("start", SERVICE)
    wait_until(lambda: state(machine) == "RUNNING", "the service to run with its lists")
    check(set_aside(machine) == aside, f"set aside at the restart: {set_aside(machine)}")
    own = os.stat(folder).st_ino
    record = service_record(machine)
    exe_windows = machine.windows_path(exe)
    expected_path = f'"{exe_windows}" service' if " " in exe_windows else f"{exe_windows} service"
    for name, want in [("Start", "dword:00000002"), ("Type", "dword:00000010"),
                       ("ErrorControl", "dword:00000001")]:
        check(record.get(name) == want, f"service {name}: {record.get(name)!r}")
    check(reg_text(record.get("ImagePath")) == expected_path,
          f"service command line: {record.get('ImagePath')!r}, expected {expected_path!r}")
    for name, want in [("DisplayName", "Korin Selden \u2014 Protección"),
                       ("Description", "Filtro DNS local de Korin Selden. Si se detiene, tu "
                                       "aliado recibe un aviso.")]:
        check(reg_text(record.get(name)) == want, f"service {name}: {record.get(name)!r}")
    problems = policy_problems(machine, present=True)
    check(not problems, "policies after install: " + "; ".join(problems))

    # The filter: a listed name is answered locally on every listener.
    wait_until(lambda: dig(LISTED, timeout=3)[1], "the UDP listener to answer", 90)
    for kind, server, tcp, qtype, data in [("UDP", "127.0.0.1", False, "A", "0.0.0.0"),
                                           ("TCP", "127.0.0.1", True, "A", "0.0.0.0"),
                                           ("IPv6", "::1", False, "AAAA", "::")]:
        status, answers = dig(LISTED, qtype, server=server, tcp=tcp)
        check(status == "NOERROR" and [a[3] for a in answers] == [data],
              f"{kind} answer for the listed name: {status} {answers}")

    # DNS over HTTPS refused from the start (nothing listens on 443): forwarded queries are
    # answered through the UDP fallback, each within the bounds of one exchange (4 s for HTTPS,
    # then 3 s for UDP: dig waits 8 s, once), and the program keeps serving.
    udp = FakeResolver()
    try:
        for name in ("primero.example", "segundo.example", "tercero.example"):
            status, answers = dig(name, timeout=8)
            n = address_for(name)
            check(status == "NOERROR" and [a[3] for a in answers] == [f"10.0.0.{n}"],
                  f"{name} with HTTPS refused: {status} {answers} {udp.queries()}")
        check(dig(LISTED, timeout=3)[1], "the listener after HTTPS was refused")
    finally:
        udp.close()

    # An unlisted name goes to the DNS-over-HTTPS resolver, then, once it refuses, over UDP.
    doh = DohFake(os.path.join(tmp, "doh"))
    udp = FakeResolver()
    try:
        # Once HTTPS has failed, it is tried again after a pause of at most 30 s.
        n = address_for("libre.example")
        through_https = lambda: [a[3] for a in dig("libre.example")[1]] == [f"10.53.0.{n}"]
        wait_until(through_https, "an answer through DNS over HTTPS", 90)
        doh.refuse()
        status, answers = dig("otro.example")
        n = address_for("otro.example")
        check(status == "NOERROR" and [a[3] for a in answers] == [f"10.0.0.{n}"],
              f"answer through the UDP fallback: {status} {answers} {udp.queries()}")
    finally:
        doh.close()
        udp.close()

    # status prints exactly what GET /status answers, with one LF (the answer read before and
    # after the command, in case the service changed it meanwhile).
    get_status = lambda: subprocess.run(
        ["curl", "-sS", "--max-time", "5", "http://127.0.0.1:47824/status"],
        capture_output=True).stdout
    before = get_status()
    code, out, err = run("status")
    after = get_status()
    check(code == 0 and out.endswith(b"}\n") and not out.endswith(b"\r\n"),
          f"status: {code} {out} {err}")
    check(out[:-1] in (before, after), f"status printed {out!r}, GET /status gave {before!r}")
    shown = json.loads(out)
    check(shown.get("version") and shown.get("effectiveLevel") == 1, f"status: {shown}")

    # stop: an expected stop, no tamper event.
    code, out, err = run("stop")
    check((code, out) == (0, "Servicio de Korin Selden detenido para actualizar.\n".encode()),
          f"stop: {code} {out} {err}")
    check(state(machine) == "STOPPED", f"state after stop: {state(machine)}")
    check(not [e for e in events(machine) if e.get("type") == "tamper_service_stopped"],
          f"tamper event after an expected stop: {events(machine)}")

    # A stop from outside, without the marker, is reported once.
    machine.sc("start", SERVICE)
    wait_until(lambda: state(machine) == "RUNNING", "the service to run again")
    wait_until(lambda: dig(LISTED, timeout=2)[1], "the listener after the restart", 60)
    # Its own folder is kept at the restart: nothing more set aside.
    check(set_aside(machine) == aside and os.stat(folder).st_ino == own,
          f"the data folder after the restart: {set_aside(machine)}")
    machine.sc("stop", SERVICE)
    wait_until(lambda: state(machine) == "STOPPED", "sc stop")
    tampers = [e for e in events(machine) if e.get("type") == "tamper_service_stopped"]
    check(len(tampers) == 1, f"tamper events after sc stop: {events(machine)}")

    # uninstall: the service and the 23 values are gone; their keys stay.
    code, out, err = run("uninstall")
    check((code, out) == (0, "Servicio de Korin Selden desinstalado.\n".encode()),
          f"uninstall: {code} {out} {err}")
    code, out = machine.sc("query", SERVICE)
    check(code == 1060 or "1060" in out or state(machine) is None,
          f"service after uninstall: {code} {out}")
    problems = policy_problems(machine, present=False)
    check(not problems, "policies after uninstall: " + "; ".join(problems))
    code, out, err = run()
    check((code, out) == (0, b'{"running":false}\n'), f"status after uninstall: {code} {out}")

    # run in the console, ended by Ctrl-C with exit code 0.
    code, err = run_until_answered(machine, exe, lambda: dig(LISTED, timeout=2)[1],
                                   "the console run to answer")
    check(code == 0, f"run ended by Ctrl-C: exit {code} {err}")

    held_data_folder(machine, exe, hold_exe, tmp, get_status)


LISTS_HOST = "listas.korinselden.app"


class HeldFeed:
    """The list feed's address as the fake resolver gives it, on loopback: it takes each
    connection and never answers, so a run's list sync waits there (up to its 120 s) and the
    status keeps what the start left in it."""

    def __init__(self):
        self.address = f"10.0.0.{address_for(LISTS_HOST)}"
        subprocess.run(["ip", "addr", "add", self.address + "/32", "dev", "lo"], check=True)
        self.server = socket.create_server((self.address, 443))
        self.connected = threading.Event()
        self.kept = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.kept.append(conn)
            self.connected.set()

    def close(self):
        if self.server.fileno() == -1:
            return
        self.server.close()
        for conn in self.kept:
            conn.close()
        subprocess.run(["ip", "addr", "del", self.address + "/32", "dev", "lo"], check=True)


def run_until_answered(machine, exe, answered, what, before_stop=lambda: None):
    """Starts `run`, waits until `answered()`, calls `before_stop()`, then ends the run with
    Ctrl-C; its exit code and standard error."""
    proc, _, err_path = machine.start(exe, "run")
    try:
        wait_until(answered, what, 120)
        before_stop()
        proc.send_signal(signal.SIGINT)
        code = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(err_path, "rb") as f:
        return code, f.read()


def held_data_folder(machine, exe, hold_exe, tmp, get_status):
    """The service's own folder, widened by an administrator (anyone may read it now) and held
    open without delete sharing by another program when `run` starts: it can be neither set
    aside nor used, so nothing under the name is read or written, the filter answers without its
    lists and the status says why. Once the holder lets go, the next start sets it aside and
    carries the lists the service wrote."""
    folder = machine.unix_path(DATA)
    parent = os.path.dirname(folder)
    shutil.rmtree(folder)
    write_own_lists(folder)
    os.chmod(folder, 0o755)
    written = tree(folder)
    before = set_aside(machine)
    release = os.path.join(tmp, "soltar")
    holder, holder_out, _ = machine.start(hold_exe, DATA, machine.windows_path(release))
    try:
        def opened():
            with open(holder_out, "rb") as f:
                return f.read() == b"abierto\n"
        wait_until(opened, "the other program to hold the data folder")

        # The list sync is held at the feed, so that its own error cannot replace the start's
        # in the status meanwhile; the listed name is forwarded to the fake resolver.
        udp = FakeResolver()
        feed = HeldFeed()
        status = {}
        try:
            n = address_for(LISTED)

            def forwarded():
                if not feed.connected.is_set():
                    return False
                if [a[3] for a in dig(LISTED, timeout=8)[1]] != [f"10.0.0.{n}"]:
                    return False
                status.update(json.loads(get_status()))
                return True
            # The held sync is let go before Ctrl-C: a stop waits for a download under way.
            code, err = run_until_answered(machine, exe, forwarded,
                                           "the run to sync and answer without its lists",
                                           feed.close)
        finally:
            feed.close()
            udp.close()
        check(code == 0, f"run without its folder ended by Ctrl-C: exit {code} {err}")
        reason = "datos: no se pudo apartar la carpeta de datos: "
        check(status.get("lastError", "").startswith(reason),
              f"status of a run without its folder: {status}")
        check(("[korin-selden] " + reason).encode() in err,
              f"the run's report of its folder: {err}")
        check(tree(folder) == written, "something was written under a folder the run could not have")
        check(set_aside(machine) == before, f"set aside while held: {set_aside(machine)}")
    finally:
        open(release, "w").close()
        holder.wait(timeout=60)
    check(holder.returncode == 0, f"the holder: exit {holder.returncode}")

    # Let go: the next start sets the folder aside and filters with the lists carried from it,
    # their content and modified time (to the 100 ns that Windows keeps) as they were.
    code, err = run_until_answered(machine, exe, lambda: dig(LISTED, timeout=2)[1],
                                   "the next run to filter with the carried lists")
    check(code == 0, f"the next run: exit {code} {err}")
    check(b"no se copi" not in err, f"left behind: {err}")
    new = [name for name in set_aside(machine) if name not in before]
    check(len(new) == 1, f"set aside once let go: {set_aside(machine)}")
    check(tree(os.path.join(parent, new[0])) == written, "the folder set aside changed")
    carried = tree(folder)
    kept = lambda entry: (entry[1], entry[2] // 100) if entry and len(entry) == 3 else None
    for name in ("listas/version.txt", "listas/explicito.txt.gz"):
        check(kept(carried.get(name)) == kept(written[name]),
              f"{name} as carried: {carried.get(name)}")


def main():
    enter_private_machine()
    exe = os.path.abspath(sys.argv[1])
    hold_exe = os.path.abspath(sys.argv[2])
    tmp = tempfile.mkdtemp(prefix="ks-wine-story-")
    machine = WineMachine()
    try:
        story(machine, exe, hold_exe, tmp)
    except AssertionError:
        with open(os.path.join(machine.tmp, "boot.log"), "rb") as f:
            sys.stderr.write(f.read()[-4000:].decode("utf-8", "replace"))
        raise
    finally:
        machine.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("story passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
