#!/usr/bin/env python3
"""N page calls at once against the page server, and the same N requests against a plain
threading HTTP server on loopback (the reference, measured in the same run). The reference
server runs in a process of its own, as the page server does, so that it never shares the
interpreter (and its lock) with the client threads that time both sides.

   bridge_load.py LAUNCH_URL [N] [ROUNDS]
   bridge_load.py --reference       (the reference server: prints its port, serves until stdin ends)

Every client connects, all send their request together, and the time runs until the last
answer (or its 90 s limit). The two sides take turns going first, round by round. Prints the
medians and the ratio bridge / reference."""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_result import ALTERNATING, median, result  # noqa: E402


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


def serve_reference():
    ref = ReferenceServer(("127.0.0.1", 0), Reference)
    threading.Thread(target=ref.serve_forever, daemon=True).start()
    print(ref.server_address[1], flush=True)
    sys.stdin.read()  # until the benchmark closes the pipe
    ref.shutdown()
    return 0


def main():
    if sys.argv[1:] == ["--reference"]:
        return serve_reference()
    url = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    host, port, secret = exchange(url)
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--reference"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        ref_port = int(server.stdout.readline())
        body = b"[2,3]"
        bridge_times, ref_times = [], []
        for r in range(rounds):
            def bridge():
                return burst(host, port, "/__tarvok/callname/bench.Svc.Add", {"X-Tarvok-Secret": secret}, body, n)

            def reference():
                return burst("127.0.0.1", ref_port, "/", {}, body, n)

            if r % 2 == 0:
                b, u = reference()
                a, t = bridge()
            else:
                a, t = bridge()
                b, u = reference()
            first = "reference" if r % 2 == 0 else "bridge"
            print(f"round {r + 1} ({first} first): bridge {a}/{n} answered in {t * 1000:.0f} ms, "
                  f"reference {b}/{n} in {u * 1000:.0f} ms")
            if a == n:
                bridge_times.append(t * 1000)
            if b == n:
                ref_times.append(u * 1000)
    finally:
        server.stdin.close()
        server.wait(30)
    if len(bridge_times) < rounds or len(ref_times) < rounds:
        print(f"{n} calls at once: not every call was answered in every round")
        return 1
    mb, mr = median(bridge_times), median(ref_times)
    print(f"{n} calls at once: bridge median {mb:.0f} ms, reference (a threading HTTP server in its own process) "
          f"median {mr:.0f} ms, ratio {mb / mr:.2f} (target: every call answered, the ratio for information; {rounds} rounds)")
    result("bridge_load", f"{n} page calls at once", mr, mb, "ms", mb / mr, "every call answered", rounds, ALTERNATING)
    return 0


if __name__ == "__main__":
    sys.exit(main())
