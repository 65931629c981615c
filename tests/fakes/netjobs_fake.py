#!/usr/bin/env python3
"""A scriptable local HTTP(S) server standing in for the list feed and the device API.

Used by the black-box tests (imported, served from a thread) and by the side-by-side benchmark
(run as a program). Every request is logged (method, target, headers in order, body). Answers
are scripted per path (query ignored): status, body (text, bytes or a file), content type, a
delay, or no answer at all. A path without a script gets 404 with an HTML page, as a web server
would.

TLS uses a throwaway CA made with the openssl command at start; the server certificate names
127.0.0.1, ::1, localhost and any extra host given.

As a program:
    netjobs_fake.py --port 0 [--tls DIR] [--serve-dir DIR] [--host 127.0.0.1]
prints one JSON line {"port": N, "ca": PATH-or-null} and serves until killed. Scripts and the
log are reachable over HTTP on the same port: POST /__fake/script {"PATH": {...}},
GET /__fake/log, POST /__fake/clear.
"""

import argparse
import base64
import gzip
import hashlib
import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_test_ca(directory, hosts=()):
    """Makes a CA and a server certificate under `directory`; returns (ca, cert, key) paths."""
    os.makedirs(directory, exist_ok=True)
    ca_key = os.path.join(directory, "ca.key")
    ca = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    cert = os.path.join(directory, "server.pem")
    ext = os.path.join(directory, "server.ext")
    names = ["DNS:localhost", "IP:127.0.0.1", "IP:::1"] + ["DNS:" + h for h in hosts]
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join(names) + "\n")
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Korin Selden test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    return ca, cert, key


class Fake:
    """The server's scripts and log; safe to use from the test's thread."""

    def __init__(self, serve_dir=None):
        self.lock = threading.Lock()
        self.routes = {}   # path -> list of answers (the last repeats)
        self.served = {}
        self.log = []
        self.serve_dir = serve_dir
        self.hooks = {}    # path -> callable(request) run before answering

    def script(self, path, *answers):
        """Scripts answers for a path: dicts with status, body/body_b64/file, type, delay, hang."""
        with self.lock:
            self.routes[path] = list(answers)
            self.served[path] = 0

    def on_request(self, path, hook):
        with self.lock:
            self.hooks[path] = hook

    def requests(self, path=None):
        with self.lock:
            return [r for r in self.log if path is None or r["path"] == path]

    def clear(self):
        with self.lock:
            self.log.clear()

    def next_answer(self, path):
        with self.lock:
            answers = self.routes.get(path)
            if answers:
                n = self.served.get(path, 0)
                self.served[path] = n + 1
                return answers[min(n, len(answers) - 1)], self.hooks.get(path)
            hook = self.hooks.get(path)
        if self.serve_dir:
            local = os.path.normpath(os.path.join(self.serve_dir, path.lstrip("/")))
            if local.startswith(os.path.abspath(self.serve_dir) + os.sep) and os.path.isfile(local):
                return {"status": 200, "file": local, "type": "application/octet-stream"}, hook
        return {"status": 404, "body": "<html><body>no encontrado</body></html>",
                "type": "text/html"}, hook


def make_handler(fake):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            path = self.path.split("?", 1)[0]
            if path.startswith("/__fake/"):
                return self.control(path, body)
            entry = {"method": self.command, "target": self.path, "path": path,
                     "headers": list(self.headers.items()), "body": body.decode("utf-8", "replace")}
            with fake.lock:
                fake.log.append(entry)
            answer, hook = fake.next_answer(path)
            if hook:
                hook(entry)
            if answer.get("hang"):
                time.sleep(3600)
                return
            if answer.get("delay"):
                time.sleep(answer["delay"])
            if "file" in answer:
                with open(answer["file"], "rb") as f:
                    data = f.read()
            elif "body_b64" in answer:
                data = base64.b64decode(answer["body_b64"])
            else:
                data = answer.get("body", "")
                data = data.encode() if isinstance(data, str) else data
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", answer.get("type", "application/json"))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def control(self, path, body):
            if path == "/__fake/script":
                for p, answers in json.loads(body or b"{}").items():
                    fake.script(p, *(answers if isinstance(answers, list) else [answers]))
                data = b"{}"
            elif path == "/__fake/log":
                data = json.dumps(fake.requests()).encode()
            elif path == "/__fake/clear":
                fake.clear()
                data = b"{}"
            else:
                data = b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = do_PUT = do_DELETE = handle_any

    return Handler


CATEGORIES = ("explicito", "evasion", "sugerente", "detonantes", "anuncios", "permitidos")


def write_release(directory, version, names):
    """Writes a release's six gzip lists under directory/version/ and returns its manifest text.

    `names` maps a category to the list of names of its file (a missing category gets an empty
    list). The manifest names each file by its path below the feed and its SHA-256.
    """
    folder = os.path.join(directory, version)
    os.makedirs(folder, exist_ok=True)
    refs = {}
    for category in CATEGORIES:
        data = gzip.compress(("\n".join(names.get(category, [])) + "\n").encode(), 6)
        with open(os.path.join(folder, category + ".txt.gz"), "wb") as f:
            f.write(data)
        refs[category] = {"path": version + "/" + category + ".txt.gz",
                          "sha256": hashlib.sha256(data).hexdigest()}
    allow = refs.pop("permitidos")
    return json.dumps({"version": version, "lists": refs, "allow": allow})


def serve(host="127.0.0.1", port=0, tls_dir=None, serve_dir=None, hosts=(), tls=None):
    """Starts a server on a daemon thread; returns (fake, server, ca_path or None).

    `tls_dir` makes a new CA there; `tls` = (ca, cert, key) reuses one made before.
    """
    fake = Fake(serve_dir)
    server = ThreadingHTTPServer((host, port), make_handler(fake))
    server.daemon_threads = True
    ca = None
    if tls_dir or tls:
        ca, cert, key = tls or make_test_ca(tls_dir, hosts)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return fake, server, ca


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", metavar="DIR")
    ap.add_argument("--serve-dir", metavar="DIR")
    args = ap.parse_args()
    fake, server, ca = serve(args.host, args.port, args.tls, args.serve_dir)
    print(json.dumps({"port": server.server_address[1], "ca": ca}), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
