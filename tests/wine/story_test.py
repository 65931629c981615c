"""The Windows program as a user meets it, under Wine: install, filter, status, stop, tamper,
uninstall, and a console run ended by Ctrl-C.

Usage: story_test.py PATH/korin-selden-guard.exe
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def story(machine, exe, tmp):
    run = lambda *args: machine.run(exe, *args, timeout=180)

    # A new PC: the lists are in place, nothing is installed.
    write_lists(machine.unix_path(DATA), {"explicito": [LISTED]})
    code, out, err = run()
    check((code, out) == (0, b'{"running":false}\n'), f"status before install: {code} {out} {err}")

    # install: the service runs with its record, and the 23 policy values are written.
    code, out, err = run("install")
    check((code, out) == (0, "Servicio de Korin Selden instalado y en marcha.\n".encode()),
          f"install: {code} {out} {err}")
    wait_until(lambda: state(machine) == "RUNNING", "the service to run")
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
    proc, out_path, err_path = machine.start(exe, "run")
    try:
        wait_until(lambda: dig(LISTED, timeout=2)[1], "the console run to answer", 90)
        proc.send_signal(signal.SIGINT)
        code = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(err_path, "rb") as f:
        err = f.read()
    check(code == 0, f"run ended by Ctrl-C: exit {code} {err}")


def main():
    enter_private_machine()
    exe = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="ks-wine-story-")
    machine = WineMachine()
    try:
        story(machine, exe, tmp)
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
