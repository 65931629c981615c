"""A Windows machine under Wine for one test, as a user's PC would be, with nothing shared.

`enter_private_machine()` re-runs the calling script in a private network and mount namespace
(loopback up with the resolver's fixed addresses, a private resolv.conf naming 1.1.1.3 so that
every adapter Wine lists reports that server). `WineMachine` then makes a temporary Wine prefix
with its own wineserver, applies the corrections Wine's service manager needs once, and runs
Windows programs with their output in files (never pipes).

Corrections applied before any service starts:
  1. services get the same ProgramData folder as console programs (ProfileList "Public");
  2. Wine's own services have finished starting (StartServiceW fails at once with 1055 while
     another service starts, where Windows would wait);
  3. a service has 120 s to connect to the manager (ServicesPipeTimeout), for loaded machines;
  4. `sc qc`/`sc queryex` print nothing under Wine: `reg_export` reads a key instead;
  5. services have no standard handles: Wine's own errors for them go to boot.log.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

RESOLVER_ADDRESSES = ("1.1.1.3", "1.0.0.3")


def _sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def enter_private_machine():
    """Re-runs the calling script in a private network and mount namespace; returns inside."""
    if os.environ.get("KS_IN_WINE_MACHINE") != "1":
        env = dict(os.environ, KS_IN_WINE_MACHINE="1")
        argv = ["unshare", "-n", "-m", "--", sys.executable, os.path.abspath(sys.argv[0])]
        sys.exit(subprocess.run(argv + sys.argv[1:], env=env).returncode)
    _sh("mount", "--make-rprivate", "/")
    _sh("ip", "link", "set", "lo", "up")
    for addr in RESOLVER_ADDRESSES:
        _sh("ip", "addr", "add", addr + "/32", "dev", "lo")
    shown = subprocess.run(["ip", "-6", "addr", "show", "dev", "lo"], capture_output=True,
                           text=True).stdout
    if "inet6 ::1/" not in shown:
        _sh("ip", "-6", "addr", "add", "::1/128", "dev", "lo")
    resolv = tempfile.NamedTemporaryFile("w", prefix="ks-wine-resolv-", delete=False)
    resolv.write("nameserver 1.1.1.3\n")
    resolv.close()
    _sh("mount", "--bind", resolv.name, "/etc/resolv.conf")
    os.unlink(resolv.name)  # the mount keeps the file for as long as the namespace lives


class WineMachine:
    """A fresh Wine prefix with its own persistent wineserver; close() ends both."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-wine-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.tmp, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        self.env.pop("DISPLAY", None)
        self._runs = 0
        self.boot_log = open(os.path.join(self.tmp, "boot.log"), "wb")
        try:
            self._boot()
        except BaseException:
            self.close()
            raise

    def _boot(self):
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=self.boot_log,
                       stderr=subprocess.STDOUT, check=True, timeout=300)
        self.reg_add(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList", "Public",
                     "REG_EXPAND_SZ", r"C:\ProgramData")
        self.reg_add(r"HKLM\System\CurrentControlSet\Control", "ServicesPipeTimeout", "REG_SZ",
                     "120000")
        # The settings above are read when the service manager starts: start it again, under a
        # wineserver that outlives the last console program. Its diagnostics go to boot.log.
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)
        err_env = dict(self.env, WINEDEBUG="err+all")
        subprocess.run(["wineboot"], env=err_env, stdout=self.boot_log, stderr=self.boot_log,
                       timeout=300)
        self._wait_for_system_services()

    def _wait_for_system_services(self):
        """Waits until none of Wine's own automatic services is still starting."""
        names = []
        out = self.reg_export(r"HKLM\System\CurrentControlSet\Services")
        current = None
        for line in out.splitlines():
            if line.startswith("[") and line.count("\\") == 5:
                current = line.rstrip("]").rsplit("\\", 1)[1]
            elif current and line.lower() == '"start"=dword:00000002':
                names.append(current)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            pending = [n for n in names if "PENDING" in self.sc("query", n)[1]]
            if not pending:
                return
            time.sleep(0.5)
        raise AssertionError(f"Wine's services still starting: {pending}")

    # --- programs --------------------------------------------------------------------------
    def run(self, program, *args, timeout=120, env=None):
        """Runs a Windows program to its end: (exit code, stdout bytes, stderr bytes)."""
        self._runs += 1
        out = os.path.join(self.tmp, f"run{self._runs}.out")
        err = os.path.join(self.tmp, f"run{self._runs}.err")
        with open(out, "wb") as o, open(err, "wb") as e:
            code = subprocess.run(["wine", program, *args], env=dict(self.env, **(env or {})),
                                  stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                                  timeout=timeout).returncode
        with open(out, "rb") as o, open(err, "rb") as e:
            return code, o.read(), e.read()

    def start(self, program, *args, env=None):
        """Starts a Windows console program; (Popen, stdout path, stderr path)."""
        self._runs += 1
        out = os.path.join(self.tmp, f"run{self._runs}.out")
        err = os.path.join(self.tmp, f"run{self._runs}.err")
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen(["wine", program, *args], env=dict(self.env, **(env or {})),
                                    stdout=o, stderr=e, stdin=subprocess.DEVNULL)
        return proc, out, err

    def sc(self, *args):
        code, out, _ = self.run(r"C:\windows\system32\sc.exe", *args)
        return code, out.decode("utf-8", "replace")

    def reg_add(self, key, name, kind, data):
        code, out, err = self.run(r"C:\windows\system32\reg.exe", "add", key, "/v", name, "/t",
                                  kind, "/d", data, "/f")
        if code != 0:
            raise AssertionError(f"reg add {key} {name}: {out!r} {err!r}")

    def reg_export(self, key):
        """The text of `reg export` of a key (subkeys included), or "" when it does not exist."""
        self._runs += 1
        path = os.path.join(self.tmp, f"export{self._runs}.reg")
        code, _, _ = self.run(r"C:\windows\system32\reg.exe", "export", key,
                              self.windows_path(path), "/y")
        if code != 0 or not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode()
        return text.replace("\r\n", "\n")

    def _kill_orphans(self):
        """Ends this prefix's Windows processes that outlived their wineserver (it can abort,
        and then `wineserver -k` reaches nobody)."""
        marker = ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        os.kill(int(pid), 9)
            except OSError:
                pass

    def windows_path(self, unix_path):
        """The Windows form of a Linux path (Wine's Z: drive)."""
        return "Z:" + unix_path.replace("/", "\\")

    def unix_path(self, windows_path):
        """The Linux form of a path on Wine's C: drive."""
        assert windows_path[:3].upper() == "C:\\"
        rest = windows_path[3:].replace("\\", "/")
        return os.path.join(self.env["WINEPREFIX"], "drive_c", rest)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        self._kill_orphans()
        self.boot_log.close()
        if os.environ.get("KS_KEEP_WINE_PREFIX") != "1":
            shutil.rmtree(self.tmp, ignore_errors=True)
