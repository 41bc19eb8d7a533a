"""Checks of the test service over real sockets.

Run: /usr/bin/python3 -m unittest discover -s testserver/tests -v
"""
from __future__ import annotations

import base64
import hashlib
import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "server.py")
PART = 524_288


class Service:
    def __init__(self, cert_dir: str, *extra: str) -> None:
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--port", "0", "--control-port", "0", "--cert-dir", cert_dir,
             "--exit-on-stdin-eof", "--quiet", *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.ready = json.loads(self.proc.stdout.readline())
        self.port = self.ready["port"]
        self.cport = self.ready["control_port"]
        self.ctx = ssl.create_default_context(cafile=self.ready["ca_file"])

    def stop(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()

    def request(self, method: str, path: str, body=None, token: str | None = None,
                headers: dict | None = None, host: str = "127.0.0.1"):
        conn = http.client.HTTPSConnection(host, self.port, context=self.ctx, timeout=10)
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            h.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = None
        return r.status, parsed, data, r

    def control(self, path: str, body: dict | None = None, method: str = "POST"):
        conn = http.client.HTTPConnection("127.0.0.1", self.cport, timeout=10)
        conn.request(method, "/control/" + path, body=json.dumps(body or {}).encode())
        r = conn.getresponse()
        data = json.loads(r.read())
        conn.close()
        return data

    def signed_in(self, username: str, **fields) -> tuple[dict, str]:
        user = self.control("seed_user", {"username": username, "email": f"{username}@x.test", **fields})
        return user, self.control("issue_tokens", {"user_id": user["id"]})["access_token"]


def _upgrade(service: Service, token: str, timeout: float = 10):
    """The chat socket's upgrade with the token as subprotocol: (answer's head, TLS socket)."""
    raw = socket.create_connection(("127.0.0.1", service.port), timeout=timeout)
    sock = service.ctx.wrap_socket(raw, server_hostname="127.0.0.1")
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{service.port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  f"Sec-WebSocket-Protocol: {token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        byte = sock.recv(1)
        if not byte:
            break
        head += byte
    return head, sock


def _open_socket(service: Service, token: str):
    """A bare client socket of the chat socket."""
    head, sock = _upgrade(service, token)
    assert head.startswith(b"HTTP/1.1 101"), head
    return sock


def _read_exact(sock, n: int) -> bytes:
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(min(n - len(out), 1 << 20))
        if not chunk:
            raise ConnectionError("socket closed")
        out += chunk
    return bytes(out)


def _read_frame(sock) -> tuple[int, bytes]:
    """One unfragmented, unmasked frame from the service: (opcode, payload)."""
    b0, b1 = _read_exact(sock, 2)
    size = b1 & 0x7F
    if size == 126:
        size = int.from_bytes(_read_exact(sock, 2), "big")
    elif size == 127:
        size = int.from_bytes(_read_exact(sock, 8), "big")
    return b0 & 0x0F, _read_exact(sock, size)


def _send_frame(sock, payload: dict) -> None:
    """One masked text frame from a client."""
    data = json.dumps(payload).encode()
    head = bytes([0x81])
    if len(data) < 126:
        head += bytes([0x80 | len(data)])
    elif len(data) < 65536:
        head += bytes([0x80 | 126]) + len(data).to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + len(data).to_bytes(8, "big")
    mask = os.urandom(4)
    sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.tmp = tempfile.TemporaryDirectory()
        cls.s = Service(cls.tmp.name)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.s.stop()
        cls.tmp.cleanup()

    def setUp(self) -> None:
        self.s.control("reset")

    def assertError(self, status, body, want_status, code=None):
        self.assertEqual(status, want_status, body)
        self.assertIsInstance(body["error"]["message"], str)
        if code:
            self.assertEqual(body["error"]["code"], code)

    def test_sign_in_refresh_logout(self):
        st, body, _, _ = self.s.request("POST", "/api/auth/register", {"email": " Ann@Example.TEST "})
        self.assertEqual(st, 200)
        code = self.s.control("last_code", {"email": "ann@example.test"})["code"]
        self.assertRegex(code, r"^\d{6}$")
        st, body, _, _ = self.s.request("POST", "/api/auth/verify",
                                        {"email": "ann@example.test", "code": "x", "device_name": "d"})
        self.assertError(st, body, 400, "INVALID_CODE")
        st, body, _, _ = self.s.request("POST", "/api/auth/verify",
                                        {"email": "ann@example.test", "code": code, "device_name": "d"})
        self.assertEqual(st, 200)
        self.assertNotIn("username", body["user"])
        access, refresh = body["access_token"], body["refresh_token"]
        payload = json.loads(base64.urlsafe_b64decode(access.split(".")[1] + "=="))
        self.assertIsInstance(payload["exp"], int)
        self.assertEqual(payload["sub"], body["user"]["id"])
        # the code is single-use
        st, body, _, _ = self.s.request("POST", "/api/auth/verify",
                                        {"email": "ann@example.test", "code": code, "device_name": "d"})
        self.assertEqual(st, 400)
        st, pair, _, _ = self.s.request("POST", "/api/auth/refresh", {"refresh_token": refresh})
        self.assertEqual(st, 200)
        self.assertEqual(set(pair), {"access_token", "refresh_token"})
        st, body, _, _ = self.s.request("POST", "/api/auth/refresh", {"refresh_token": refresh})
        self.assertError(st, body, 401)
        st, _, _, _ = self.s.request("POST", "/api/auth/logout", {"refresh_token": pair["refresh_token"]})
        self.assertEqual(st, 200)
        st, _, _, _ = self.s.request("POST", "/api/auth/refresh", {"refresh_token": pair["refresh_token"]})
        self.assertEqual(st, 401)
        st, _, _, _ = self.s.request("GET", "/api/users/profile", token=pair["access_token"])
        self.assertEqual(st, 200)  # access tokens live until they expire

    def test_bearer_check(self):
        user, access = self.s.signed_in("bea")
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[0], 200)
        for token in (None, access + "x", "a.b.c", access.replace(".", "", 1)):
            st, body, _, _ = self.s.request("GET", "/api/users/profile", token=token)
            self.assertError(st, body, 401, "UNAUTHORIZED")
        expired = self.s.control("issue_tokens", {"user_id": user["id"], "access_ttl": -1})["access_token"]
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=expired)[0], 401)
        self.s.control("set_access_ttl", {"seconds": -5})
        code_user = self.s.request("POST", "/api/auth/register", {"email": "bea@x.test"})
        code = self.s.control("last_code", {"email": "bea@x.test"})["code"]
        st, body, _, _ = self.s.request("POST", "/api/auth/verify",
                                        {"email": "bea@x.test", "code": code, "device_name": "d"})
        self.assertEqual(body["user"]["id"], user["id"])
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=body["access_token"])[0], 401)
        del code_user

    def test_errors_are_bodies(self):
        _, access = self.s.signed_in("err")
        st, body, _, _ = self.s.request("GET", "/api/no/such", token=access)
        self.assertError(st, body, 404, "NOT_FOUND")
        st, body, _, r = self.s.request("PUT", "/api/users/profile", token=access)
        self.assertError(st, body, 405, "METHOD_NOT_ALLOWED")
        st, body, _, _ = self.s.request("POST", "/api/users/profile", b"{", token=access)
        self.assertError(st, body, 400, "INVALID_JSON")
        st, body, _, _ = self.s.request("GET", "/nothing")
        self.assertError(st, body, 404)

    def test_profile_and_user_names(self):
        _, access = self.s.signed_in("own")
        self.s.signed_in("taken_name")
        for bad in ("ab", "Upper", "a b", "a-b", "x" * 33, "", 5):
            st, body, _, _ = self.s.request("POST", "/api/users/profile", {"username": bad}, access)
            self.assertError(st, body, 400, "INVALID_USERNAME")
        st, body, _, _ = self.s.request("POST", "/api/users/profile", {"username": "taken_name"}, access)
        self.assertError(st, body, 400, "USERNAME_TAKEN")
        self.assertIn("taken", body["error"]["message"].lower())
        st, body, _, _ = self.s.request("POST", "/api/users/profile", {"username": "ёжик.1_x"}, access)
        self.assertEqual((st, body["username"]), (200, "ёжик.1_x"))
        st, body, _, _ = self.s.request("POST", "/api/users/profile",
                                        {"first_name": "Ann", "bio": ""}, access)
        self.assertEqual((body["first_name"], body["bio"]), ("Ann", ""))
        st, body, _, _ = self.s.request("POST", "/api/users/profile", {}, access)
        self.assertEqual((st, body["username"]), (200, "ёжик.1_x"))
        st, body, _, _ = self.s.request("DELETE", "/api/users/profile", token=access)
        self.assertEqual(st, 200)
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[0], 401)

    def test_lookups_and_blocking(self):
        me, access = self.s.signed_in("me")
        bob = self.s.control("seed_user", {"username": "bobby", "first_name": "Bob", "is_online": True})
        self.s.control("seed_user", {"username": "bob"})
        self.s.control("seed_user", {"first_name": "Robert", "last_name": "Bobson"})
        st, found, _, _ = self.s.request("GET", "/api/users/search?q=BOB", token=access)
        self.assertEqual(st, 200)
        self.assertEqual([u.get("username") for u in found][:2], ["bob", "bobby"])
        self.assertEqual(len(found), 3)
        self.assertNotIn("email", found[0])
        self.assertEqual(self.s.request("GET", "/api/users/search?q=me", token=access)[1], [])
        st, u, _, _ = self.s.request("GET", "/api/users/by-username/BobBy", token=access)
        self.assertEqual((st, u["id"], u["is_online"]), (200, bob["id"], True))
        self.assertEqual(self.s.request("GET", f"/api/users/{bob['id']}", token=access)[1]["id"], bob["id"])
        st, body, _, _ = self.s.request("GET", "/api/users/nobody", token=access)
        self.assertError(st, body, 404)
        self.assertEqual(self.s.request("POST", f"/api/users/{bob['id']}/block", token=access)[0], 200)
        self.assertEqual(self.s.request("POST", f"/api/users/{me['id']}/block", token=access)[0], 400)
        self.assertEqual([u["id"] for u in self.s.request("GET", "/api/users/blocked", token=access)[1]],
                         [bob["id"]])
        self.assertEqual(self.s.request("DELETE", f"/api/users/{bob['id']}/block", token=access)[0], 200)
        self.assertEqual(self.s.request("GET", "/api/users/blocked", token=access)[1], [])

    def _presign(self, access, data, mime="image/png"):
        sha = hashlib.sha256(data).hexdigest()
        st, body, _, _ = self.s.request("POST", "/api/upload/presign",
                                        {"mime_type": mime, "size": len(data), "sha256": sha}, access)
        self.assertEqual(st, 200, body)
        return sha, body

    def _confirm(self, access, data, mime="image/png", size=None):
        sha = hashlib.sha256(data).hexdigest()
        return self.s.request("POST", "/api/upload/confirm",
                              {"mime_type": mime, "size": len(data) if size is None else size,
                               "sha256": sha}, access)

    def test_upload_in_parts_out_of_order(self):
        _, access = self.s.signed_in("up")
        data = os.urandom(PART * 2 + 10)
        sha, pre = self._presign(access, data)
        self.assertFalse(pre["exists"])
        self.assertTrue(pre["upload_url"].startswith(f"https://127.0.0.1:{self.s.port}/"))
        base = pre["chunk_url"].split(str(self.s.port), 1)[1]
        order = [2, 0, 1]
        for i in order:
            part = data[i * PART:(i + 1) * PART]
            st, body, _, _ = self.s.request("PUT", f"{base}?i={i}&n=3&last={int(i == 2)}", part)
            self.assertEqual(st, 200, body)
        st, body, _, _ = self._confirm(access, data, size=len(data) - 1)
        self.assertError(st, body, 400, "SIZE_MISMATCH")
        st, body, _, _ = self._confirm(access, data)
        self.assertEqual(st, 200, body)
        self.assertEqual(body["file_url"], pre["file_url"])
        self.assertTrue(body["thumb_url"].startswith("https://media.brelo.test/"))
        path = body["file_url"].split("/", 3)[3]
        st, _, got, r = self.s.request("GET", "/media/" + path)
        self.assertEqual((st, got, r.getheader("Content-Type")), (200, data, "image/png"))
        st, _, got, r = self.s.request("GET", "/media/" + path, headers={"Range": "bytes=5-9"})
        self.assertEqual((st, got), (206, data[5:10]))
        st, _, got, _ = self.s.request("GET", "/" + path, headers={"Host": "media.brelo.test"})
        self.assertEqual(got, data)
        sha2, again = self._presign(access, data)
        self.assertEqual(again, {"file_url": pre["file_url"], "exists": True})

    def test_part_checks(self):
        _, access = self.s.signed_in("parts")
        data = os.urandom(PART + 1)
        _, pre = self._presign(access, data)
        base = pre["chunk_url"].split(str(self.s.port), 1)[1]
        for q in ("i=0&n=2&last=true", "i=1&n=2&last=0", "i=2&n=2&last=1", "i=x&n=2&last=0", "n=2&last=0"):
            st, body, _, _ = self.s.request("PUT", f"{base}?{q}", data[:PART])
            self.assertError(st, body, 400, "INVALID_PART")
        st, body, _, _ = self.s.request("PUT", f"{base}?i=0&n=2&last=0", data[:100])
        self.assertError(st, body, 400, "INVALID_PART")
        st, body, _, _ = self._confirm(access, data)
        self.assertError(st, body, 400, "UPLOAD_INCOMPLETE")
        st, body, _, _ = self.s.request("PUT", "/upload/chunk/nope?i=0&n=1&last=1", b"x")
        self.assertError(st, body, 403)

    def test_whole_put_and_hash_check(self):
        _, access = self.s.signed_in("whole")
        data = b"hello"
        _, pre = self._presign(access, data, "text/plain")
        put = pre["upload_url"].split(str(self.s.port), 1)[1]
        self.assertEqual(self.s.request("PUT", put, b"hellO")[0], 200)
        st, body, _, _ = self._confirm(access, data, "text/plain")
        self.assertError(st, body, 400, "HASH_MISMATCH")
        self.assertEqual(self.s.request("PUT", put, data)[0], 200)
        st, body, _, _ = self._confirm(access, data, "text/plain")
        self.assertEqual(st, 200)
        self.assertNotIn("thumb_url", body)
        empty_sha, pre = self._presign(access, b"", "text/plain")
        self.assertEqual(self.s.request("PUT", pre["upload_url"].split(str(self.s.port), 1)[1], b"")[0], 200)
        self.assertEqual(self._confirm(access, b"", "text/plain")[0], 200)

    def test_upload_options(self):
        _, access = self.s.signed_in("opts")
        self.s.control("upload_options", {"chunk_url": False})
        _, pre = self._presign(access, b"abc")
        self.assertNotIn("chunk_url", pre)
        self.assertIn("upload_url", pre)
        self.s.control("upload_options", {"chunk_url": True, "upload_url": False})
        _, pre = self._presign(access, b"abcd")
        self.assertEqual(set(pre), {"chunk_url", "file_url", "exists"})
        st, body, _, _ = self.s.request("POST", "/api/upload/presign",
                                        {"mime_type": "x/y", "size": 1, "sha256": "AB" * 32}, access)
        self.assertError(st, body, 400, "INVALID_SHA256")

    def test_avatar(self):
        _, access = self.s.signed_in("pic")
        jpeg = b"\xff\xd8\xff fake \r\n--Boundary0 not the end\r\n"
        b = "Boundary" + "A" * 32

        def multipart(parts: bytes, boundary=b):
            return self.s.request("POST", "/api/upload/avatar", parts, access,
                                  {"Content-Type": f"multipart/form-data; boundary={boundary}"})
        good = (f"--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"avatar.jpg\"\r\n"
                f"Content-Type: image/jpeg\r\n\r\n").encode() + jpeg + f"\r\n--{b}--\r\n".encode()
        st, body, _, _ = multipart(good)
        self.assertEqual(st, 200, body)
        url = body["avatar_url"]
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[1]["avatar_url"], url)
        st, _, got, _ = self.s.request("GET", "/media/" + url.split("/", 3)[3] + "/80.jpg")
        self.assertEqual((st, got), (200, jpeg))
        bad = [good[:-4], good.replace(b'name="file"', b'name="pic"'), good.replace(b"\r\n\r\n", b"\r\n", 1),
               good + good, good.replace(b"image/jpeg", b"text/plain"), b""]
        for body_bytes in bad:
            st, body, _, _ = multipart(body_bytes)
            self.assertError(st, body, 400)
        st, body, _, _ = multipart(good, boundary="")
        self.assertError(st, body, 400)

    def test_user_picture(self):
        user, access = self.s.signed_in("bannered")
        uid = user["id"]
        body = self.s.control("user_picture", {"user_id": uid, "kind": "banner",
                                               "data_b64": base64.b64encode(b"\xff\xd8 banner").decode()})
        url = body["banner_url"]
        self.assertEqual(self.s.request("GET", f"/api/users/{uid}", token=access)[1]["banner_url"], url)
        st, _, got, _ = self.s.request("GET", "/media/" + url.split("/", 3)[3] + "/lg.jpg")
        self.assertEqual((st, got), (200, b"\xff\xd8 banner"))
        for bad in ({"user_id": "nobody", "data_b64": "eA=="}, {"user_id": uid, "kind": "cover", "data_b64": "eA=="},
                    {"user_id": uid, "data_b64": "@@"}, {"user_id": uid, "data_b64": ""},
                    {"user_id": uid, "data_b64": "eA==", "mime_type": "text/plain"}):
            self.assertIn("error", self.s.control("user_picture", bad))

    def test_injections_and_journal(self):
        _, access = self.s.signed_in("inj")
        self.s.control("journal/clear")
        self.s.control("inject", {"method": "GET", "path": "/api/users/*", "statuses": [503, 0, 204],
                                  "delay_ms": 150})
        self.s.control("inject", {"method": "POST", "path": "/api/upload/presign", "statuses": [200],
                                  "raw_body": "garbage"})
        self.s.control("inject", {"method": "*", "path": "/api/users/blocked", "statuses": [-1]})
        t0 = time.time()
        st, body, _, _ = self.s.request("GET", "/api/users/profile", token=access)
        self.assertError(st, body, 503)
        self.assertGreaterEqual(time.time() - t0, 0.14)
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[0], 200)
        st, body, raw, _ = self.s.request("GET", "/api/users/x", token=access)
        self.assertEqual((st, raw), (204, b""))
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[0], 200)
        self.assertEqual(self.s.request("POST", "/api/upload/presign", {}, access)[2], b"garbage")
        with self.assertRaises((ConnectionError, http.client.HTTPException)):
            self.s.request("GET", "/api/users/blocked", token=access)
        self.assertEqual(self.s.control("injections", method="GET")["injections"], [])
        entries = self.s.control("journal")["entries"]
        self.assertEqual([e["status"] for e in entries], [503, 200, 204, 200, 200, -1])
        e = self.s.control("journal", {"method": "POST", "path": "/api/upload/presign"})["entries"]
        self.assertEqual(len(e), 1)
        self.assertEqual(e[0]["body_text"], "{}")
        self.assertEqual(base64.b64decode(e[0]["body_b64"]), b"{}")
        self.assertEqual(e[0]["headers"]["authorization"], "Bearer " + access)
        self.assertIsInstance(e[0]["time"], float)
        self.s.request("GET", "/api/users/search?q=a%20b&x=%D1%91", token=access)
        e = self.s.control("journal", {"path": "/api/users/search"})["entries"]
        self.assertEqual(e[0]["query"], "q=a%20b&x=%D1%91")
        self.s.request("PUT", "/upload/put/x", b"\xff\xfe")
        e = self.s.control("journal", {"path": "/upload/put/x"})["entries"]
        self.assertNotIn("body_text", e[0])
        self.s.control("presign_garbage", {"count": 2})
        self.assertEqual(self.s.request("POST", "/api/upload/presign", {}, access)[1], None)

    def test_redirect_and_filler_answers(self):
        _, access = self.s.signed_in("redir")
        target = f"https://localhost:{self.s.port}/api/users/profile"
        self.s.control("inject", {"method": "GET", "path": "/api/users/profile", "statuses": [307],
                                  "headers": {"Location": target}})
        st, _, _, r = self.s.request("GET", "/api/users/profile", token=access)
        self.assertEqual((st, r.getheader("Location")), (307, target))
        self.s.control("inject", {"method": "GET", "path": "/api/chats", "statuses": [200],
                                  "body_size": 3 * 1024 * 1024 + 5})
        st, _, raw, r = self.s.request("GET", "/api/chats", token=access)
        self.assertEqual((st, len(raw), r.getheader("Content-Type")),
                         (200, 3 * 1024 * 1024 + 5, "application/json"))
        self.assertEqual(raw.strip(), b"")
        for bad in ({"headers": {"Location": 1}}, {"body_size": -1}, {"body_size": True}):
            reply = self.s.control("inject", {"path": "/x", "statuses": [200], **bad})
            self.assertEqual(reply["error"]["code"], "INVALID_FIELD")

    def test_sized_socket_frame(self):
        user, access = self.s.signed_in("frames")
        sock = _open_socket(self.s, access)
        try:
            for _ in range(50):
                if self.s.control("ws/connections", {"user_id": user["id"]}).get("open"):
                    break
                time.sleep(0.05)
            sent = self.s.control("ws/push", {"user_id": user["id"], "text_size": 2_000_000})
            self.assertEqual(sent["sent"], 1)
            opcode, payload = _read_frame(sock)
        finally:
            sock.close()
        self.assertEqual((opcode, len(payload)), (1, 2_000_000))
        self.assertEqual(json.loads(payload)["type"], "padding")
        reply = self.s.control("ws/push", {"user_id": user["id"], "text_size": 3})
        self.assertEqual(reply["error"]["code"], "INVALID_FIELD")

    def test_a_message_deleted_for_everyone_leaves_no_text(self):
        author, author_access = self.s.signed_in("author")
        reader, reader_access = self.s.signed_in("reader")
        chat = self.s.control("chats/create", {"type": "private", "member_ids": [author["id"], reader["id"]]})
        quoted = self.s.control("chats/message", {"chat_id": chat["id"], "sender_id": author["id"],
                                                  "text": "the secret"})
        answer = self.s.control("chats/message", {"chat_id": chat["id"], "sender_id": reader["id"],
                                                  "text": "an answer", "reply_to_message_id": quoted["id"]})
        later = self.s.control("chats/message", {"chat_id": chat["id"], "sender_id": reader["id"], "text": "later"})
        path = "/api/chats/" + chat["id"] + "/messages"

        def page(token: str, query: str) -> dict:
            st, body, _, _ = self.s.request("GET", path + query, token=token)
            self.assertEqual(st, 200, body)
            return {m["id"]: m for m in body}

        before = page(reader_access, "")
        self.assertEqual(before[quoted["id"]]["text"], "the secret")
        self.assertNotIn("deleted", before[quoted["id"]])
        self.assertEqual(before[answer["id"]]["reply_to"],
                         {"id": quoted["id"], "text": "the secret", "sender_name": "author"})
        sock = _open_socket(self.s, author_access)
        try:
            _send_frame(sock, {"type": "delete_message", "chat_id": chat["id"], "message_id": quoted["id"]})
            while True:
                opcode, payload = _read_frame(sock)
                if opcode == 1 and json.loads(payload).get("type") == "message_deleted":
                    break
        finally:
            sock.close()
        # Every page that holds the message, for both sides: the message
        # itself is marked deleted and carries no text; the quote of it names
        # the message and its author, no text.
        pages = [("newest", ""), ("before", f"?before={later['id']}"),
                 ("after", f"?after={quoted['id'] - 1}"), ("limit", "?limit=3")]
        for side, token in (("reader", reader_access), ("author", author_access)):
            for name, query in pages:
                with self.subTest(side=side, page=name):
                    got = page(token, query)
                    self.assertTrue(got[quoted["id"]]["deleted"])
                    self.assertNotIn("text", got[quoted["id"]])
                    self.assertNotIn("the secret", json.dumps(got))
                    self.assertEqual(got[answer["id"]]["reply_to"], {"id": quoted["id"], "sender_name": "author"})
                    self.assertEqual(got[answer["id"]]["text"], "an answer")

    def test_held_upgrades_wait_until_released(self):
        held, held_access = self.s.signed_in("held")
        free, free_access = self.s.signed_in("free")

        def waiting(uid=None) -> int:
            return self.s.control("ws/held", {"user_id": uid} if uid else {})["waiting"]

        def open_later(token: str) -> tuple[threading.Thread, dict]:
            out: dict = {}

            def run() -> None:
                try:
                    out["sock"] = _open_socket(self.s, token)
                except Exception as e:  # noqa: BLE001 - reported by the test
                    out["error"] = e
            thread = threading.Thread(target=run, daemon=True)
            thread.start()
            return thread, out

        def until(check) -> bool:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not check():
                time.sleep(0.02)
            return check()

        self.assertEqual(self.s.control("ws/hold", {"user_id": held["id"]}),
                         {"users": [held["id"]], "everyone": False})
        thread, out = open_later(held_access)
        self.assertTrue(until(lambda: waiting(held["id"]) == 1))
        # Someone else's upgrade is answered meanwhile; the held one is not
        # a socket of its user yet, and a message stored now is not pushed to it.
        _open_socket(self.s, free_access).close()
        chat = self.s.control("chats/create", {"type": "private", "member_ids": [held["id"], free["id"]]})
        self.s.control("chats/message", {"chat_id": chat["id"], "sender_id": free["id"], "text": "meanwhile",
                                         "deliver": True})
        thread.join(0.3)
        self.assertTrue(thread.is_alive())
        self.assertEqual(self.s.control("ws/connections", {"user_id": held["id"]})["opened"], [])
        self.assertEqual(self.s.control("ws/release", {"user_id": held["id"]}), {"released": 1})
        thread.join(10)
        self.assertIn("sock", out, out.get("error"))
        out["sock"].close()
        self.assertEqual(waiting(), 0)

        # Everyone's upgrades: a release of one user keeps the others waiting.
        self.s.control("ws/hold", {})
        first, first_out = open_later(held_access)
        second, second_out = open_later(free_access)
        self.assertTrue(until(lambda: waiting() == 2))
        self.assertEqual(self.s.control("ws/release", {"user_id": free["id"]}), {"released": 0})
        self.assertEqual(waiting(), 2)
        self.assertEqual(self.s.control("ws/release", {}), {"released": 2})
        for thread, out in ((first, first_out), (second, second_out)):
            thread.join(10)
            self.assertIn("sock", out, out.get("error"))
            out["sock"].close()

        # A refused token is refused at once, held or not.
        self.s.control("ws/hold", {})
        key = base64.b64encode(os.urandom(16)).decode()
        status, _, _, _ = self.s.request("GET", "/ws", headers={
            "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": key,
            "Sec-WebSocket-Version": "13", "Sec-WebSocket-Protocol": "not-a-token"})
        self.assertEqual(status, 401)
        self.assertEqual(waiting(), 0)
        self.s.control("ws/release", {})

    def test_refused_upgrades_and_held_answers(self):
        refused, refused_access = self.s.signed_in("refused")
        other, other_access = self.s.signed_in("accepted")
        key = base64.b64encode(os.urandom(16)).decode()

        def upgrade(token: str) -> int:
            status, body, _, _ = self.s.request("GET", "/ws", headers={
                "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Key": key,
                "Sec-WebSocket-Version": "13", "Sec-WebSocket-Protocol": token})
            return status, body

        self.assertEqual(self.s.control("ws/refuse", {"user_id": refused["id"]}),
                         {"users": [refused["id"]], "everyone": False})
        status, body = upgrade(refused_access)
        self.assertEqual((status, body["error"]["code"]), (503, "UPGRADE_REFUSED"))
        # Someone else's upgrade and the refused user's requests are answered.
        _open_socket(self.s, other_access).close()
        st, _, _, _ = self.s.request("GET", "/api/chats", token=refused_access)
        self.assertEqual(st, 200)
        # A bad token is still a 401.
        self.assertEqual(upgrade("not-a-token")[0], 401)
        self.assertEqual(self.s.control("ws/accept", {"user_id": refused["id"]}), {"refused": 1})
        _open_socket(self.s, refused_access).close()
        self.s.control("ws/refuse", {})
        self.assertEqual(upgrade(other_access)[0], 503)
        self.assertEqual(self.s.control("ws/accept", {}), {"refused": 2})

        # An answer made as usual and held on its way until released.
        self.s.control("inject", {"method": "GET", "path": "/api/chats", "statuses": [0], "hold": True})
        out: dict = {}

        def fetch() -> None:
            out["reply"] = self.s.request("GET", "/api/chats", token=refused_access)
        thread = threading.Thread(target=fetch, daemon=True)
        thread.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.s.control("inject/held", {})["waiting"] != 1:
            time.sleep(0.02)
        self.assertEqual(self.s.control("inject/held", {})["waiting"], 1)
        # Made before the chat below existed.
        self.s.control("chats/create", {"type": "private", "member_ids": [refused["id"], other["id"]]})
        thread.join(0.3)
        self.assertTrue(thread.is_alive())
        self.assertEqual(self.s.control("inject/release", {}), {"released": 1})
        thread.join(10)
        self.assertEqual((out["reply"][0], out["reply"][1]), (200, []))
        self.assertEqual(self.s.control("inject", {"path": "/x", "statuses": [0], "hold": 1})["error"]["code"],
                         "INVALID_FIELD")

    def test_scheduled_time_form_and_delivery_now(self):
        user, access = self.s.signed_in("planner")
        chat = self.s.control("chats/create", {"type": "private", "member_ids": [user["id"]]})
        path = "/api/chats/" + chat["id"] + "/scheduled"
        for bad in ["2099-01-01T10:00:00.500Z", "2099-01-01T10:00:00+00:00", "2099-01-01T10:00:00"]:
            st, body, _, _ = self.s.request("POST", path, {"send_at": bad, "client_id": "C", "text": "x"},
                                            token=access)
            self.assertError(st, body, 400, "INVALID_FIELD")
        st, item, _, _ = self.s.request("POST", path, {"send_at": "2099-01-01T10:00:00Z", "client_id": "C",
                                                       "text": "later"}, token=access)
        self.assertEqual(st, 201, item)
        done = self.s.control("messaging/scheduled/deliver", {"id": item["id"]})
        self.assertTrue(done["delivered"])
        self.assertIsInstance(done["message_id"], int)
        self.assertEqual(self.s.control("messaging/scheduled/deliver", {"id": "nope"})["error"]["code"],
                         "NOT_FOUND")

    def test_media_behaviour(self):
        data = bytes(range(256)) * 40
        stored = self.s.control("put_file", {"data_b64": base64.b64encode(data).decode(), "mime_type": "image/png"})
        path = "/media/" + stored["path"]
        # Chunked for one request only, then the usual answer.
        self.assertEqual(self.s.control("media/behaviour", {"path": path, "chunked": True, "times": 1}),
                         {"ok": True, "rules": 1})
        st, _, raw, r = self.s.request("GET", path)
        self.assertEqual((st, raw, r.getheader("Content-Length"), r.getheader("Transfer-Encoding")),
                         (200, data, None, "chunked"))
        st, _, raw, r = self.s.request("GET", path)
        self.assertEqual((st, raw, r.getheader("Content-Length")), (200, data, str(len(data))))
        # A body cut short under its full length, by a prefix rule, twice.
        self.s.control("media/behaviour", {"path": path[:-4] + "*", "send_bytes": 100, "times": 2})
        for _ in range(2):
            with self.assertRaises(http.client.IncompleteRead) as cut:
                self.s.request("GET", path)
            self.assertEqual((cut.exception.partial, cut.exception.expected), (data[:100], len(data) - 100))
        self.assertEqual(self.s.request("GET", path)[2], data)
        # Another announced length; a throttled body takes its time.
        self.s.control("media/behaviour", {"path": path, "announce_length": 5, "times": 1})
        self.assertEqual(self.s.request("GET", path)[2], data[:5])
        self.s.control("media/behaviour", {"path": path, "bytes_per_second": 40_000, "times": 1})
        t0 = time.time()
        self.assertEqual(self.s.request("GET", path)[2], data)
        self.assertGreaterEqual(time.time() - t0, 0.2)
        # A stalled body: its first bytes under the full length, then nothing
        # while the connection stays open.
        self.s.control("media/behaviour", {"path": path, "stall_after": 10, "times": 1})
        conn = http.client.HTTPSConnection("127.0.0.1", self.s.port, context=self.s.ctx, timeout=0.5)
        conn.request("GET", path)
        r = conn.getresponse()
        self.assertEqual((r.status, r.getheader("Content-Length"), r.read(10)), (200, str(len(data)), data[:10]))
        with self.assertRaises(TimeoutError):
            r.read(1)
        conn.close()
        self.assertEqual(self.s.request("GET", path)[2], data)
        # A trickling body: one byte at a time, never a pause long enough to
        # stall, and the connection stays open while it comes.
        self.s.control("media/behaviour", {"path": path, "trickle_ms": 100, "times": 1})
        conn = http.client.HTTPSConnection("127.0.0.1", self.s.port, context=self.s.ctx, timeout=2)
        conn.request("GET", path)
        r = conn.getresponse()
        t0 = time.time()
        self.assertEqual((r.status, r.getheader("Content-Length"), r.read(5)), (200, str(len(data)), data[:5]))
        self.assertGreaterEqual(time.time() - t0, 0.3)
        conn.close()
        self.assertEqual(self.s.request("GET", path)[2], data)
        # Bad counts are refused; clear drops what is left.
        for bad in ({"path": path, "times": -1}, {"path": path, "send_bytes": "3"}, {"path": path, "chunked": 1},
                    {"path": path, "stall_after": -1}, {"path": path, "trickle_ms": 0.5}, {"chunked": True}):
            self.assertEqual(self.s.control("media/behaviour", bad)["error"]["code"], "INVALID_FIELD")
        self.assertEqual(self.s.control("media/behaviour", {"path": path, "chunked": True})["rules"], 1)
        self.assertEqual(self.s.control("media/behaviour/clear"), {"ok": True, "rules": 0})
        self.assertEqual(self.s.request("GET", path)[3].getheader("Content-Length"), str(len(data)))

    def test_reset(self):
        user, access = self.s.signed_in("gone")
        sock = _open_socket(self.s, access)
        self.assertTrue(_until(lambda: len(self.s.control("ws/connections", {})["open"]) == 1))
        self.s.control("inject", {"path": "/api/x", "statuses": [500]})
        self.s.control("reset")
        # A normal close: a client stays closed after it.
        opcode, payload = _read_frame(sock)
        sock.close()
        self.assertEqual((opcode, int.from_bytes(payload[:2], "big")), (8, 1000))
        self.assertEqual(self.s.control("users", method="GET")["users"], [])
        self.assertEqual(self.s.control("journal")["entries"], [])
        self.assertEqual(self.s.control("injections", method="GET")["injections"], [])
        self.assertEqual(self.s.request("GET", "/api/users/profile", token=access)[0], 401)


def _until(check, seconds: float = 10) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not check():
        time.sleep(0.02)
    return check()


# Longest wait for anything a stopping service ends: far below the minute its
# connections used to be held for, far above what a busy machine needs.
STOP_LIMIT = 30


class OwnServicesTest(unittest.TestCase):
    """Checks that start services of their own: one test CA folder for the class."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.certs = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.certs.cleanup()


class StopTest(OwnServicesTest):
    """Stopped by a signal, the service goes away as a real one does: each chat
    socket gets a close frame 1001 ("going away"), idle connections end at once,
    nothing held keeps it, and it exits."""

    def test_a_stop_closes_everything_and_exits(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.stop_with(sig)

    def stop_with(self, sig: signal.Signals) -> None:
        s = Service(self.certs.name)
        try:
            ann, ann_access = s.signed_in("ann")
            bob, bob_access = s.signed_in("bob")
            sockets = [_open_socket(s, ann_access), _open_socket(s, ann_access), _open_socket(s, bob_access)]
            self.assertTrue(_until(lambda: len(s.control("ws/connections", {})["open"]) == 3))

            # An idle keep-alive connection after one answer.
            idle = http.client.HTTPSConnection("127.0.0.1", s.port, context=s.ctx, timeout=STOP_LIMIT)
            idle.request("GET", "/api/users/profile", headers={"Authorization": "Bearer " + ann_access})
            answer = idle.getresponse()
            self.assertEqual(answer.status, 200)
            answer.read()

            # A body that stops after its first bytes while its connection stays open.
            stored = s.control("put_file", {"text": "x" * 4096, "mime_type": "text/plain"})
            s.control("media/behaviour", {"path": "/media/" + stored["path"], "stall_after": 100})
            stalled = http.client.HTTPSConnection("127.0.0.1", s.port, context=s.ctx, timeout=STOP_LIMIT)
            stalled.request("GET", "/media/" + stored["path"])
            body = stalled.getresponse()
            self.assertEqual(len(body.read(100)), 100)

            # An upgrade held before its answer.
            carl, carl_access = s.signed_in("carl")
            s.control("ws/hold", {"user_id": carl["id"]})
            held: dict = {}
            thread = threading.Thread(target=lambda: held.update(
                zip(("head", "sock"), _upgrade(s, carl_access, STOP_LIMIT))), daemon=True)
            thread.start()
            self.assertTrue(_until(lambda: s.control("ws/held", {})["waiting"] == 1))

            s.proc.send_signal(sig)
            for sock in sockets:
                sock.settimeout(STOP_LIMIT)
                opcode, payload = _read_frame(sock)
                self.assertEqual((opcode, int.from_bytes(payload[:2], "big")), (8, 1001))
                sock.close()
            idle.sock.settimeout(STOP_LIMIT)
            try:
                self.assertEqual(idle.sock.recv(1), b"")
            except (ConnectionError, ssl.SSLError):
                pass  # ended without a TLS close: ended all the same
            idle.close()
            with self.assertRaises((http.client.IncompleteRead, ConnectionError, ssl.SSLError)):
                body.read()
            stalled.close()
            thread.join(STOP_LIMIT)
            self.assertFalse(thread.is_alive())
            self.assertTrue(held["head"].startswith(b"HTTP/1.1 503"), held["head"])
            held["sock"].close()
            self.assertEqual(s.proc.wait(STOP_LIMIT), 0)
        finally:
            if s.proc.poll() is None:
                s.proc.kill()
            s.stop()


class CertificateTest(unittest.TestCase):
    def test_parallel_starts_share_one_ca(self):
        with tempfile.TemporaryDirectory() as tmp:
            services = []
            try:
                procs = [subprocess.Popen(
                    ["/usr/bin/python3", SERVER, "--port", "0", "--cert-dir", tmp, "--quiet",
                     "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, text=True) for _ in range(6)]
                ready = [json.loads(p.stdout.readline()) for p in procs]
                services = procs
                self.assertEqual(len({r["ca_file"] for r in ready}), 1)
                with open(ready[0]["ca_file"], "rb") as f:
                    first = f.read()
                ctx = ssl.create_default_context(cafile=ready[0]["ca_file"])
                for r in ready:  # every server chains to the one CA on disk
                    for host in ("127.0.0.1", "localhost"):
                        conn = http.client.HTTPSConnection(host, r["port"], context=ctx, timeout=10)
                        conn.request("GET", "/media/none")
                        self.assertEqual(conn.getresponse().status, 404)
                        conn.close()
                later = Service(tmp)
                later.stop()
                with open(ready[0]["ca_file"], "rb") as f:
                    self.assertEqual(f.read(), first)  # reused, not replaced
                self.assertEqual(os.stat(os.path.join(tmp, "ca-key.pem")).st_mode & 0o777, 0o600)
            finally:
                for p in services:
                    p.stdin.close()
                    p.wait(10)
                    p.stdout.close()


if __name__ == "__main__":
    unittest.main()
