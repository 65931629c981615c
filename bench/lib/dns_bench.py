"""What the DNS benchmark drivers share: a query's bytes, a process's memory and a stop by Ctrl-C.
The drivers enter their private network and write the lists with the black-box helpers (ksbox)."""

import signal
import struct
import subprocess


def query_packet(name, qid=0x1234):
    """An A query for name with recursion desired."""
    q = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    return struct.pack("!HHHHHH", qid, 0x0100, 1, 0, 0, 0) + q + struct.pack("!HH", 1, 1)


def memory(pid):
    """VmRSS and VmHWM of a process, in MiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS", "VmHWM")):
                k, v = line.split(":")
                out[k] = int(v.split()[0]) // 1024
    return out


def stop(proc):
    """Ctrl-C, then a kill after 30 s."""
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
