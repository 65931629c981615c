"""A local DNS-over-HTTPS resolver for the Wine story: POST /dns-query on 1.1.1.3:443 over TLS.

It answers A queries with 10.53.0.<n> (n from the name; the UDP fake answers 10.0.0.<n>, so a
test can tell which path an answer took) and logs each query. refuse() makes it refuse new
connections and answer kept ones with an error.
"""

import http.server
import os
import socketserver
import ssl
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox",
                                "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from fake_resolver import address_for, parse_question  # noqa: E402
from netjobs_fake import make_test_ca  # noqa: E402

DOH_HOST = "family.cloudflare-dns.com"


def doh_answer(msg):
    q = parse_question(msg)
    if q is None:
        return None
    qid, name, qtype, end = q
    rdatas = [bytes([10, 53, 0, address_for(name)])] if qtype == 1 else []
    header = struct.pack("!HHHHHH", qid, 0x8180, 1, len(rdatas), 0, 0)
    body = b"".join(struct.pack("!HHHIH", 0xC00C, qtype, 1, 300, len(r)) + r for r in rdatas)
    return header + msg[12:end] + body


class DohFake:
    def __init__(self, directory, address="1.1.1.3", port=443):
        self.log = []
        self.refusing = False
        self.ca, cert, key = make_test_ca(directory, hosts=[DOH_HOST])
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                if fake.refusing:
                    # Connections kept from before the refusal are answered with an error and
                    # closed.
                    self.close_connection = True
                    self.send_response(503)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    return
                length = int(self.headers.get("Content-Length", "0"))
                reply = doh_answer(self.rfile.read(length))
                q = None
                if reply is not None:
                    q = parse_question(reply)
                fake.log.append(f"{q[1]} {q[2]}" if q else "unparsable")
                if reply is None:
                    self.send_response(400)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/dns-message")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server((address, port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def refuse(self):
        """From now on new connections are refused and kept ones answered with an error."""
        self.refusing = True
        self.server.shutdown()
        self.server.socket.close()

    def close(self):
        self.refusing = True
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
