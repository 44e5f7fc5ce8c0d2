#!/usr/bin/env python3
"""Serves the built page with the headers that a shared buffer needs
(cross-origin isolation), until stopped: on the loopback only, unless an
address is given (0.0.0.0 or :: for every interface).
Files are sent gzip-compressed (Content-Encoding) to clients that accept it,
compressed once per version of a file and kept in memory.
  web/serve.py DIR [PORT] [ADDRESS]   (PORT: default 8080; ADDRESS: 127.0.0.1)"""
import email.utils
import functools
import gzip
import http.server
import io
import os
import ipaddress
import socket
import sys
import threading

# Already compressed: sent as they are.
STORED = (".png", ".jpg", ".gif", ".ico", ".gz")


def accepts_gzip(header):
    """Whether an Accept-Encoding header takes gzip (not refused by q=0)."""
    for part in (header or "").split(","):
        name, _, params = part.strip().partition(";")
        if name.strip().lower() in ("gzip", "*"):
            quality = params.strip().lower()
            return not (quality.startswith("q=") and float(quality[2:] or 0) == 0)
    return False


class PageHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    compressed = {}  # path -> (mtime_ns, size, gzip bytes)
    compressed_lock = threading.Lock()

    def send_head(self):
        path = self.translate_path(self.path)
        if (os.path.isdir(path) and self.path.split("?", 1)[0].endswith("/")):
            path = os.path.join(path, "index.html")
        if (not os.path.isfile(path) or path.endswith(STORED)
                or not accepts_gzip(self.headers.get("Accept-Encoding"))):
            return super().send_head()
        try:
            status = os.stat(path)
            key = (status.st_mtime_ns, status.st_size)
            with self.compressed_lock:
                kept = self.compressed.get(path)
            if not kept or kept[0] != key:
                with open(path, "rb") as f:
                    kept = (key, gzip.compress(f.read(), 9, mtime=0))
                with self.compressed_lock:
                    self.compressed[path] = kept
        except OSError:
            return super().send_head()
        body = kept[1]
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", email.utils.formatdate(status.st_mtime, usegmt=True))
        self.end_headers()
        return io.BytesIO(body)

    def end_headers(self):
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def is_loopback(address):
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return address == "localhost"


def main():
    directory = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 8080
    address = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else "127.0.0.1"
    handler = functools.partial(PageHandler, directory=directory)
    server_class = http.server.ThreadingHTTPServer
    if ":" in address:
        server_class = type("PageServer6", (server_class,), {"address_family": socket.AF_INET6})
    with server_class((address, port), handler) as server:
        port = server.server_address[1]
        if address in ("127.0.0.1", "localhost"):
            print(f"murmex: http://localhost:{port}/ (Ctrl+C stops)", flush=True)
        elif is_loopback(address):
            shown = f"[{address}]" if ":" in address else address
            print(f"murmex: http://{shown}:{port}/ (Ctrl+C stops)", flush=True)
        else:
            shown = socket.gethostname() if address in ("0.0.0.0", "::") else address
            shown = f"[{shown}]" if ":" in shown else shown
            print(f"murmex: http://{shown}:{port}/ (Ctrl+C stops)\n"
                  "  Browsers run the page only from a secure address: on this machine open "
                  f"http://localhost:{port}/; from another, serve it through https, or tunnel "
                  f"to it (ssh -L {port}:localhost:{port} THIS-MACHINE, then http://localhost:{port}/).",
                  flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
