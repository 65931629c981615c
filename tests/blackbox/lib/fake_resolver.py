"""A fake upstream DNS resolver for black-box runs: UDP on the resolver's fixed addresses.

It answers every A query with 10.0.0.<n> (n from the name, so answers differ per name) and every
AAAA query with fd00::<n>, keeps the query ID, logs each query as "name type" and can be switched
silent. Run as a script it serves until killed:  python3 fake_resolver.py 1.1.1.3 1.0.0.3
"""

import socket
import struct
import sys
import threading
import zlib


def parse_question(msg):
    """(id, name, qtype, end offset of the question) or None."""
    if len(msg) < 12:
        return None
    qid, _flags, qd = struct.unpack("!HHH", msg[:6])
    if qd < 1:
        return None
    pos, labels = 12, []
    while pos < len(msg):
        n = msg[pos]
        pos += 1
        if n == 0:
            break
        if n & 0xC0 or pos + n > len(msg):
            return None
        labels.append(msg[pos:pos + n].decode("ascii", "replace"))
        pos += n
    if pos + 4 > len(msg):
        return None
    qtype = struct.unpack("!H", msg[pos:pos + 2])[0]
    return qid, ".".join(labels).lower(), qtype, pos + 4


def address_for(name):
    n = zlib.crc32(name.encode()) % 250 + 1
    return n


def answer(msg):
    q = parse_question(msg)
    if q is None:
        return None
    qid, name, qtype, end = q
    question = msg[12:end]
    rdatas = []
    n = address_for(name)
    if qtype == 1:
        rdatas.append(bytes([10, 0, 0, n]))
    elif qtype == 28:
        rdatas.append(bytes([0xFD] + [0] * 14 + [n]))
    header = struct.pack("!HHHHHH", qid, 0x8180, 1, len(rdatas), 0, 0)
    body = b""
    for rdata in rdatas:
        body += struct.pack("!HHHIH", 0xC00C, qtype, 1, 300, len(rdata)) + rdata
    return header + question + body


class FakeResolver:
    """Serves on UDP port 53 of each address in a thread of its own."""

    def __init__(self, addresses=("1.1.1.3", "1.0.0.3"), port=53):
        self.log = []
        self.silent = False
        self._lock = threading.Lock()
        self._socks = []
        self._threads = []
        self._closing = threading.Event()
        for addr in addresses:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((addr, port))
            s.settimeout(0.2)
            self._socks.append(s)
            t = threading.Thread(target=self._serve, args=(s,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, sock):
        while not self._closing.is_set():
            try:
                msg, peer = sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            q = parse_question(msg)
            with self._lock:
                self.log.append(f"{q[1]} {q[2]}" if q else "unparsable")
                silent = self.silent
            if silent:
                continue
            reply = answer(msg)
            if reply is not None:
                sock.sendto(reply, peer)

    def queries(self):
        with self._lock:
            return list(self.log)

    def close(self):
        self._closing.set()
        for t in self._threads:
            t.join()
        for s in self._socks:
            s.close()


if __name__ == "__main__":
    addrs = sys.argv[1:] or ["1.1.1.3", "1.0.0.3"]
    FakeResolver(addrs)
    print("fake resolver on " + ", ".join(a + ":53" for a in addrs), flush=True)
    threading.Event().wait()
