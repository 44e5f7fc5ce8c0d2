#!/usr/bin/env python3
"""Serves the built page with the headers that a shared buffer needs
(cross-origin isolation), until stopped: on the loopback only, unless an
address is given (0.0.0.0 or :: for every interface).
  web/serve.py DIR [PORT] [ADDRESS]   (PORT: default 8080; ADDRESS: 127.0.0.1)"""
import functools
import http.server
import ipaddress
import socket
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm"}

    def end_headers(self):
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
