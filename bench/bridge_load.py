#!/usr/bin/env python3
"""N page calls at once against the page server, and the same N requests against a plain
threading HTTP server on loopback (the reference, measured in the same run).

   bridge_load.py LAUNCH_URL [N] [ROUNDS]

Every client connects, all send their request together, and the time runs until the last
answer (or its 90 s limit). Prints the figures and the ratio bridge / reference."""
import http.server
import json
import socket
import sys
import threading
import time
import urllib.parse
import urllib.request


def exchange(url):
    parts = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(parts.query)["t"][0]
    req = urllib.request.Request(
        f"{parts.scheme}://{parts.netloc}/__tarvok/session",
        data=json.dumps({"token": token, "nonce": "bench"}).encode(),
        headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        return parts.hostname, parts.port, json.load(r)["secret"]


def burst(host, port, path, headers, body, n):
    """Answers (answered count, seconds until the last answer)."""
    request = (f"POST {path} HTTP/1.1\r\nHost: {host}:{port}\r\nContent-Type: application/json\r\n"
               + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
               + f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body
    go = threading.Barrier(n + 1)
    answered = [False] * n

    def client(i):
        s = None
        try:
            s = socket.create_connection((host, port), timeout=90)
        except OSError:
            pass
        go.wait()
        if s is None:
            return
        try:
            s.sendall(request)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            answered[i] = data.startswith(b"HTTP/1.1 200")
        except OSError:
            pass
        finally:
            s.close()

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    go.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return sum(answered), time.perf_counter() - start


class Reference(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        args = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        out = json.dumps({"ok": True, "result": args[0] + args[1]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(out)

    def log_message(self, *args):
        pass


class ReferenceServer(http.server.ThreadingHTTPServer):
    request_queue_size = 1024
    daemon_threads = True


def main():
    url = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    host, port, secret = exchange(url)
    ref = ReferenceServer(("127.0.0.1", 0), Reference)
    threading.Thread(target=ref.serve_forever, daemon=True).start()
    body = b"[2,3]"
    best_bridge, best_ref = None, None
    for r in range(rounds):
        a, t = burst(host, port, "/__tarvok/callname/bench.Svc.Add", {"X-Tarvok-Secret": secret}, body, n)
        b, u = burst("127.0.0.1", ref.server_address[1], "/", {}, body, n)
        print(f"round {r + 1}: bridge {a}/{n} answered in {t * 1000:.0f} ms, reference {b}/{n} in {u * 1000:.0f} ms")
        if a == n and (best_bridge is None or t < best_bridge):
            best_bridge = t
        if b == n and (best_ref is None or u < best_ref):
            best_ref = u
    ref.shutdown()
    if best_bridge is None or best_ref is None:
        print(f"{n} calls at once: not every call was answered")
        return 1
    print(f"{n} calls at once: bridge {best_bridge * 1000:.0f} ms, reference {best_ref * 1000:.0f} ms, "
          f"ratio {best_bridge / best_ref:.2f} (best of {rounds})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
