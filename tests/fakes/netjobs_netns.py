"""The private network that black-box runs and the live-swap benchmark need, made inside a
namespace of their own (`unshare -n -m`): loopback up with the resolver's fixed addresses, a
test CA trusted through a private copy of the system's certificate folder, and the list feed's
real host name mapped to 127.0.0.1 by a private /etc/hosts. Only this namespace sees the mounts.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

import netjobs_fake

FEED_HOST = "listas.korinselden.app"


def reexec_in_namespace(marker):
    """Runs this script again inside a new network and mount namespace, unless it already is."""
    if os.environ.get(marker) == "1":
        return
    env = dict(os.environ, **{marker: "1"})
    argv = ["unshare", "-n", "-m", "--", sys.executable, os.path.abspath(sys.argv[0])]
    sys.exit(subprocess.run(argv + sys.argv[1:], env=env).returncode)


def _sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def setup(root):
    """Brings the private network up under `root`; returns the CA triple (ca, cert, key)."""
    _sh("ip", "link", "set", "lo", "up")
    for addr in ("1.1.1.3/32", "1.0.0.3/32"):
        _sh("ip", "addr", "add", addr, "dev", "lo")
    tls = netjobs_fake.make_test_ca(os.path.join(root, "ca"), hosts=[FEED_HOST])
    certs = os.path.join(root, "certs")
    shutil.copytree("/etc/ssl/certs", certs, symlinks=True)
    with open(tls[0]) as ca, open(os.path.join(certs, "ca-certificates.crt"), "a") as bundle:
        bundle.write(ca.read())
    _sh("mount", "--bind", certs, "/etc/ssl/certs")
    hosts = os.path.join(root, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n127.0.0.1 %s\n" % FEED_HOST)
    _sh("mount", "--bind", hosts, "/etc/hosts")
    return tls


API = "http://127.0.0.1:47824"


def local_status():
    """The local API's /status answer, or None while it does not answer."""
    try:
        with urllib.request.urlopen(API + "/status", timeout=2) as r:
            return json.loads(r.read())
    except OSError:
        return None


def wait_until(what, check, seconds=60, step=0.2):
    """Polls `check` until it gives a true value, which it returns; fails naming `what`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("no llegó a tiempo: " + what)


def dig_short(name):
    """The A answers for `name` from the filter on 127.0.0.1:53, one per line."""
    out = subprocess.run(["dig", "+noedns", "+time=2", "+tries=1", "+short", "@127.0.0.1",
                          "-p", "53", name, "A"], capture_output=True, text=True)
    return out.stdout.strip()


def stop_guard(guard, seconds):
    """Ends the service as Ctrl-C would, killing it if it has not stopped in time."""
    guard.send_signal(signal.SIGINT)
    try:
        guard.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        guard.kill()
        guard.wait()
