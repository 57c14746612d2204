#!/usr/bin/env python3
"""A registry that answers as fast as a static file server, for the sync benchmarks.

    static-registry.py record URL TOKEN DIR   records a registry's list and contents into DIR
    static-registry.py serve DIR              serves them; prints "listening on http://127.0.0.1:PORT"

Recording fetches the skill list (`?enabled=true`) and every listed skill's content from the
registry at URL (the dev registry) with the bearer TOKEN, and keeps the bodies as they came:
DIR/list.json and DIR/content/<n>.json with DIR/content/ids (the skill ids, one a line).

Serving holds the answers in memory (each body and its gzip form made once), and answers
GET /gateway/api/v1/skills (any query) and GET /gateway/api/v1/skills/<id>/content from them over
kept-alive HTTP/1.1 connections, gzip-compressed when the request offers gzip, whatever the
Authorization header says; anything else gets 404. What it costs per request is the parsing of
the request line and headers and one send, so a sync measured against it pays for itself and
not for the dev registry's work (its handlers, knobs and JSON).
"""

import gzip
import http.client
import json
import os
import socket
import sys
import threading
import urllib.parse

SKILLS = "/gateway/api/v1/skills"


def record(url, token, folder):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port)
    headers = {"Authorization": "Bearer " + token}

    def get(path):
        conn.request("GET", path, headers=headers)
        res = conn.getresponse()
        body = res.read()
        if res.status != 200:
            sys.exit(f"static-registry: GET {path} answered {res.status}")
        return body

    os.makedirs(os.path.join(folder, "content"), exist_ok=True)
    listed = get(SKILLS + "?enabled=true")
    with open(os.path.join(folder, "list.json"), "wb") as f:
        f.write(listed)
    ids = [s["id"] for s in json.loads(listed)["skills"]]
    for n, skill_id in enumerate(ids):
        body = get(SKILLS + "/" + urllib.parse.quote(skill_id, safe="") + "/content")
        with open(os.path.join(folder, "content", f"{n}.json"), "wb") as f:
            f.write(body)
    with open(os.path.join(folder, "content", "ids"), "w", encoding="utf-8") as f:
        f.write("".join(i + "\n" for i in ids))


def answer(status, body, gzipped):
    head = [f"HTTP/1.1 {status}", "Content-Type: application/json", f"Content-Length: {len(body)}"]
    if gzipped:
        head += ["Content-Encoding: gzip", "Vary: Accept-Encoding"]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


class Answers:
    """Path -> the whole answer (head and body), plain or gzip-compressed. The list is read and
    compressed at start; a content on its first request (a first sync's cost, not the timed
    unchanged sync's), then kept."""

    def __init__(self, folder):
        with open(os.path.join(folder, "content", "ids"), encoding="utf-8") as f:
            ids = f.read().splitlines()
        self.files = {SKILLS: os.path.join(folder, "list.json")}
        for n, skill_id in enumerate(ids):
            path = SKILLS + "/" + urllib.parse.quote(skill_id, safe="") + "/content"
            self.files[path] = os.path.join(folder, "content", f"{n}.json")
        self.kept = {}
        self.get(SKILLS, False)
        self.get(SKILLS, True)

    def get(self, path, gzipped):
        key = (path, gzipped)
        found = self.kept.get(key)
        if found is None:
            file = self.files.get(path)
            if file is None:
                return None
            with open(file, "rb") as f:
                body = f.read()
            found = answer("200 OK", gzip.compress(body, 6, mtime=0) if gzipped else body, gzipped)
            self.kept[key] = found
        return found


def serve_connection(conn, answers):
    missing = answer("404 Not Found", b'{"error":"not_found"}', False)
    buf = b""
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            end = buf.find(b"\r\n\r\n")
            while end < 0:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
                end = buf.find(b"\r\n\r\n")
            head, buf = buf[:end].decode("latin-1"), buf[end + 4:]
            lines = head.split("\r\n")
            method, target = lines[0].split(" ")[:2]
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            # The sync sends no request body; one with a body is drained.
            length = int(fields.get("content-length", "0"))
            while len(buf) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            buf = buf[length:]
            found = None
            if method == "GET":
                found = answers.get(target.split("?")[0], "gzip" in fields.get("accept-encoding", ""))
            conn.sendall(missing if found is None else found)
            if fields.get("connection", "").lower() == "close":
                return


def serve(folder):
    answers = Answers(folder)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(f"listening on http://127.0.0.1:{listener.getsockname()[1]}", flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(conn, answers), daemon=True).start()


def main(args):
    if len(args) == 4 and args[0] == "record":
        record(args[1], args[2], args[3])
    elif len(args) == 2 and args[0] == "serve":
        serve(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
