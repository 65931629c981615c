"""The account server and the remote API as one HTTPS fake on 127.0.0.1:443, for the real
program inside its private namespace: a test CA made at test time is added (by a bind mount,
only inside the namespace) to the system's certificate bundle, and the two host names are
mapped to loopback in a bind-mounted hosts file. The program itself is unchanged."""
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import subprocess
import threading
import urllib.parse

HOSTS = ["id.korinselden.app", "api.korinselden.app"]
ORIGIN = "korin://localhost"


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_ca_and_certificate(folder):
    """A throwaway CA and a server certificate naming both hosts; answers (ca, cert, key) paths."""
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n"
                "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "2", "-subj", "/CN=Korin Selden test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=" + HOSTS[0]], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], **quiet)
    return ca, cert, key


def trust_inside_namespace(folder, ca):
    """Adds the CA to the certificate bundle and the hosts to /etc/hosts, for this mount namespace only."""
    bundle = os.path.join(folder, "ca-certificates.crt")
    with open("/etc/ssl/certs/ca-certificates.crt", "rb") as src, open(ca, "rb") as extra, open(bundle, "wb") as out:
        out.write(src.read() + b"\n" + extra.read())
    hosts = os.path.join(folder, "hosts")
    with open("/etc/hosts") as src, open(hosts, "w") as out:
        out.write(src.read() + "\n127.0.0.1 " + " ".join(HOSTS) + "\n")
    subprocess.run(["mount", "--bind", bundle, "/etc/ssl/certs/ca-certificates.crt"], check=True)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    # The web view resolves names with AI_ADDRCONFIG, which answers no IPv4 address while the
    # only one configured is 127.0.0.1: give loopback a documentation address as well.
    subprocess.run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"], check=True)


class Fakes:
    """Discovery, authorize, token (PKCE S256) and the API calls the first screens make. More API
    answers come from `routes`: {(method, path): fn(body) -> (status, json)}, where body is the
    request's JSON (None without one) and json None answers without a body."""

    def __init__(self, cert, key, profile, routes=None):
        self.log = []
        self.routes = dict(routes or {})
        self.issued = []
        self.profile = dict(profile)
        self.cond = threading.Condition()
        self.codes = {}
        fakes = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body=None, headers=()):
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                if body is not None:
                    self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _handle(self):
                length = int(self.headers.get("content-length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                host = (self.headers.get("host") or "").split(":")[0]
                url = urllib.parse.urlsplit(self.path)
                with fakes.cond:
                    fakes.log.append({"method": self.command, "host": host, "path": url.path,
                                      "headers": dict(self.headers), "body": body})
                    fakes.cond.notify_all()
                if host == "id.korinselden.app":
                    return self._account(url, body)
                if host == "api.korinselden.app":
                    return self._api(url, body)
                self._send(404, {"error": "host"})

            do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = do_OPTIONS = _handle

            def _account(self, url, body):
                issuer = "https://id.korinselden.app/oidc"
                if url.path == "/oidc/.well-known/openid-configuration":
                    return self._send(200, {"issuer": issuer, "authorization_endpoint": issuer + "/authorize",
                                            "token_endpoint": issuer + "/token", "revocation_endpoint": issuer + "/revoke"})
                if url.path == "/oidc/authorize":
                    q = dict(urllib.parse.parse_qsl(url.query))
                    code = secrets.token_urlsafe(12)
                    fakes.codes[code] = q
                    back = urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
                    return self._send(302, headers=[("Location", q["redirect_uri"] + "?" + back)])
                if url.path == "/oidc/token":
                    form = dict(urllib.parse.parse_qsl(body))
                    pending = fakes.codes.pop(form.get("code", ""), None)
                    challenge = _b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest())
                    if not pending or pending.get("code_challenge") != challenge or \
                            pending.get("redirect_uri") != form.get("redirect_uri"):
                        return self._send(400, {"error": "invalid_grant"})
                    claims = {"sub": "usuario-1", "aud": "korin-selden", "email": "ana@example.test",
                              "name": "Ana Quispe", "nonce": pending.get("nonce"), "exp": 4102444800}
                    token = _b64url(b'{"alg":"none"}') + "." + _b64url(json.dumps(claims).encode()) + "."
                    fakes.issued.append(token)
                    return self._send(200, {"id_token": token, "refresh_token": "rt-1", "token_type": "Bearer"})
                self._send(404, {"error": "not_found"})

            def _api(self, url, body):
                cors = [("Access-Control-Allow-Origin", ORIGIN), ("Vary", "Origin")]
                if self.command == "OPTIONS":
                    return self._send(204, headers=cors + [
                        ("Access-Control-Allow-Methods", "GET, POST, PATCH, PUT, DELETE"),
                        ("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Unlock-Code")])
                # Routes answer first and check no bearer token: the protection service's device
                # API signs with "Device <token>", and a test may replace the built-in answers.
                route = fakes.routes.get((self.command, url.path))
                if route:
                    status, answer = route(json.loads(body) if body else None)
                    return self._send(status, answer, cors)
                if self.headers.get("authorization", "") not in ["Bearer " + t for t in fakes.issued]:
                    return self._send(401, {"error": "no_autorizado"}, cors)
                if url.path == "/v1/me":
                    return self._send(200, {"profile": fakes.profile, "policy": None, "moderator": False}, cors)
                if url.path == "/v1/consents":
                    return self._send(200, {"consents": []}, cors)
                self._send(404, {"error": "no_encontrado", "message": "No existe"}, cors)

        class Server(http.server.ThreadingHTTPServer):
            def get_request(self):
                try:
                    return super().get_request()
                except OSError as e:
                    fakes.errors.append("TLS: %s" % e)
                    raise

            def handle_error(self, request, client_address):
                import traceback
                fakes.errors.append(traceback.format_exc(limit=1))

        self.errors = []
        self.server = Server(("127.0.0.1", 443), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for(self, predicate, what, timeout=60):
        with self.cond:
            if not self.cond.wait_for(lambda: any(predicate(r) for r in self.log), timeout=timeout):
                seen = ", ".join(r["method"] + " " + r["host"] + r["path"] for r in self.log) + " ".join(self.errors)
                raise AssertionError("no llegó: %s (llegaron: %s)" % (what, seen or "nada"))
            return next(r for r in self.log if predicate(r))

    def close(self):
        self.server.shutdown()
        self.server.server_close()
