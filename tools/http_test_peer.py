#!/usr/bin/env python3
"""The HTTP peer of the HTTP client tests, on 127.0.0.1 only.

    http_test_peer.py [LOG]

With LOG, appends the head of every request that arrives (its request line
and header lines as received, CR LF included, up to the blank line) to that
file before the request is answered.

Prints its port on the first line of standard output, then serves (any
method but HEAD, custom ones included):
  /text          200 "hello text" with the header "X-Peer: yes"
  /missing       404 "not here"
  /drip          200 with Content-Length 4000: 400 bytes every 150 ms
  /half          200 with Content-Length 4000: 400 bytes, then nothing more
  /echo          any method: a JSON object {"method", "path", "headers", "body"}
  /headers       any method: one line of the method, the body's length and every
                 header that arrived, sorted, each "name: value" with its name in
                 lower case ("host" alone, its port varies), joined by " | "
  /redirect      302 to /text
  /redirect-ftp  302 to ftp://127.0.0.1/x
  /loop          302 to /loop
  /stall         accepts and never answers
  /sprite.png    200 the strip of tests/fixtures/sprites/strip.png
  /empty         200 with an empty body
"""
import http.server
import json
import os
import sys
import time


class HeadLog:
    """The connection's reader, writing each line of a request's head to LOG."""

    def __init__(self, f):
        self.f = f
        self.in_head = True

    def readline(self, *args):
        line = self.f.readline(*args)
        if self.in_head and line:
            with open(LOG, "ab") as f:
                f.write(line)
            self.in_head = line not in (b"\r\n", b"\n")
        return line

    def __getattr__(self, name):
        return getattr(self.f, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if LOG:
            self.rfile = HeadLog(self.rfile)

    def handle_one_request(self):
        if LOG:
            self.rfile.in_head = True
        super().handle_one_request()

    # Every method but HEAD (whose answer has no body), custom ones too, is
    # answered by handle_any.
    def __getattr__(self, name):
        if name.startswith("do_") and name != "do_HEAD":
            return self.handle_any
        raise AttributeError(name)

    def send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/text":
            self.send(200, b"hello text", [("X-Peer", "yes")])
        elif path == "/missing":
            self.send(404, b"not here")
        elif path == "/drip":
            self.send_response(200)
            self.send_header("Content-Length", "4000")
            self.end_headers()
            for _ in range(10):
                self.wfile.write(b"d" * 400)
                self.wfile.flush()
                time.sleep(0.15)
        elif path == "/half":
            self.send_response(200)
            self.send_header("Content-Length", "4000")
            self.end_headers()
            self.wfile.write(b"h" * 400)
            self.wfile.flush()
            time.sleep(300)
        elif path == "/echo":
            doc = {"method": self.command, "path": path, "headers": [[k, v] for k, v in self.headers.items()],
                   "body": body.decode("latin-1")}
            self.send(200, json.dumps(doc).encode())
        elif path == "/headers":
            lines = sorted(k.lower() if k.lower() == "host" else k.lower() + ": " + v for k, v in self.headers.items())
            self.send(200, " | ".join([self.command, str(len(body))] + lines).encode())
        elif path in ("/redirect", "/redirect-ftp", "/loop"):
            target = {"/redirect": "/text", "/redirect-ftp": "ftp://127.0.0.1/x", "/loop": "/loop"}[path]
            self.send(302, b"", [("Location", target)])
        elif path == "/stall":
            time.sleep(30)
        elif path == "/sprite.png":
            here = os.path.dirname(os.path.abspath(__file__))
            with open(os.path.join(here, "..", "tests", "fixtures", "sprites", "strip.png"), "rb") as f:
                self.send(200, f.read())
        elif path == "/empty":
            self.send(200, b"")
        else:
            self.send(404, b"")


LOG = None


def main():
    global LOG
    LOG = sys.argv[1] if len(sys.argv) > 1 else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
