"""A scriptable HTTPS fake for the account server and the update feed, with a test CA made at
test time. Routes map a path to a function answering (status, headers, body); every request
is logged as (method, host, path, headers, body). A stalled route reads the request and never
answers."""
import http.server
import os
import select
import ssl
import subprocess
import threading

import ksd_env


def make_ca(folder, hosts):
    """Writes ca.pem plus server.pem/server.key naming `hosts`; answers the three paths."""
    def sh(*cmd):
        subprocess.run(cmd, check=True, capture_output=True, cwd=folder)
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=ksd prueba CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    sh("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + hosts[0])
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in hosts) +
                "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    sh("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return [os.path.join(folder, n) for n in ("ca.pem", "server.pem", "server.key")]


def trust_and_resolve(folder, ca_pem, hosts):
    """Inside this mount namespace only: adds the CA to the system bundle libcurl reads and
    points the fake hosts at loopback. The program under test is unchanged."""
    certs = os.path.join(folder, "certs")
    subprocess.run(["cp", "-a", "/etc/ssl/certs", certs], check=True)
    with open(os.path.join(certs, "ca-certificates.crt"), "a") as out, open(ca_pem) as ca:
        out.write(ca.read())
    subprocess.run(["mount", "--bind", certs, "/etc/ssl/certs"], check=True)
    hosts_file = os.path.join(folder, "hosts")
    with open(hosts_file, "w") as f:
        f.write("127.0.0.1 localhost\n" + "".join("127.0.0.1 %s\n" % h for h in hosts))
    subprocess.run(["mount", "--bind", hosts_file, "/etc/hosts"], check=True)


class HttpsFake:
    def __init__(self, cert, key, port=443):
        self.routes = {}
        self.log = []
        self.releases = []
        fake = self

        class Handler(ksd_env._QuietHandler):
            def handle_any(self):
                body = self.body()
                host = (self.headers.get("Host") or "").split(":")[0]
                fake.log.append((self.command, host, self.path, list(self.headers.items()), body))
                route = fake.routes.get((host, self.path.split("?")[0]))
                if route is None:
                    return self.reply(404, b"no encontrado")
                status, headers, payload = route(self, body)
                self.reply(status, payload, headers)

            do_GET = do_POST = do_PUT = do_DELETE = handle_any

        self.server = ksd_env.QuietServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def route(self, host, path, status=200, headers=(), body=b""):
        self.routes[(host, path)] = lambda req, data: (status, list(headers), body)

    def stall(self, host, path, release=None):
        """Takes every request to `path` and answers nothing, until the client goes away or
        `release` (a threading.Event) is set; then answers with the route that is there by then
        (if it is still this one, the connection is just closed)."""
        release = release or threading.Event()
        self.releases.append(release)

        def hang(req, data):
            while not release.wait(0.1):
                # The client sends nothing more while it waits: readable means it has closed.
                readable, _, _ = select.select([req.connection], [], [], 0)
                if readable:
                    raise ConnectionResetError("el cliente se fue")
            route = self.routes.get((host, path))
            if route is None or route is hang:
                raise ConnectionResetError("sin respuesta")
            return route(req, data)
        self.routes[(host, path)] = hang
        return release

    def requests_to(self, host):
        return [entry for entry in self.log if entry[1] == host]

    def close(self):
        for release in self.releases:
            release.set()
        self.server.shutdown()
        self.server.server_close()
