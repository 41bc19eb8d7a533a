"""Checks of --state-file: written off the event loop, and only after a change.

Run: /usr/bin/python3 -m unittest discover -s testserver/tests -v
"""
from __future__ import annotations

import asyncio
import os
import pickle
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

from brelo_testserver import persist  # noqa: E402
from brelo_testserver.state import State  # noqa: E402
from test_service import OwnServicesTest, Service, _open_socket, _read_frame  # noqa: E402


def big_state() -> State:
    """A state whose pickling takes a noticeable time."""
    state = State(access_ttl=900, media_host="media.brelo.test")
    for i in range(60_000):
        uid = f"user-{i:06d}"
        state.users[uid] = {"id": uid, "email": f"{uid}@x.test", "username": f"name_{i}",
                            "first_name": "First", "last_name": "Last", "bio": "x" * 40,
                            "tags": [i, i + 1, i + 2, str(i)], "created_at": "2025-01-01T00:00:00Z"}
    return state


class SaverTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "state.bin")

    def tearDown(self) -> None:
        self.dir.cleanup()

    def test_writes_only_after_a_change(self):
        state = State(access_ttl=900, media_host="media.brelo.test")
        saver = persist.Saver(state, self.path)

        async def run() -> list[bool]:
            results = [await saver.save_if_changed()]
            state.new_user({"email": "a@x.test"})
            state.mark_changed()
            results.append(await saver.save_if_changed())
            results.append(await saver.save_if_changed())  # nothing new since
            return results

        self.assertEqual(asyncio.run(run()), [False, True, False])
        self.assertEqual(saver.writes, 1)
        restored = State(access_ttl=900, media_host="media.brelo.test")
        self.assertTrue(persist.load(restored, self.path))
        self.assertEqual([u["email"] for u in restored.users.values()], ["a@x.test"])

    def test_a_change_during_a_write_is_written_next_time(self):
        state = big_state()
        saver = persist.Saver(state, self.path)

        async def run() -> bool:
            state.mark_changed()
            first = asyncio.create_task(saver.save_if_changed())
            await asyncio.sleep(0)  # the child has forked with the old data
            state.new_user({"id": "late", "email": "late@x.test"})
            state.mark_changed()
            self.assertTrue(await first)
            self.assertTrue(saver.dirty())
            return await saver.save_if_changed()

        self.assertTrue(asyncio.run(run()))
        restored = State(access_ttl=900, media_host="media.brelo.test")
        self.assertTrue(persist.load(restored, self.path))
        self.assertIn("late", restored.users)

    def test_the_loop_keeps_running_while_a_write_runs(self):
        state = big_state()
        started = time.perf_counter()
        in_process = pickle.dumps(vars(state)["users"], protocol=pickle.HIGHEST_PROTOCOL)
        pickling = time.perf_counter() - started
        self.assertGreater(len(in_process), 1_000_000)
        saver = persist.Saver(state, self.path)

        async def run() -> tuple[float, float]:
            state.mark_changed()
            gaps: list[float] = []
            done = False

            async def tick() -> None:
                last = time.perf_counter()
                while not done:
                    await asyncio.sleep(0.002)
                    now = time.perf_counter()
                    gaps.append(now - last)
                    last = now
            ticker = asyncio.create_task(tick())
            await asyncio.sleep(0.01)
            began = time.perf_counter()
            self.assertTrue(await saver.save_if_changed())
            took = time.perf_counter() - began
            done = True
            await ticker
            return max(gaps), took

        longest_gap, took = asyncio.run(run())
        # The write took about as long as pickling here would have blocked;
        # the loop never stalled for most of that (a loaded machine can
        # delay a tick by a share of it, a blocked loop by all of it).
        self.assertGreater(took, pickling / 2)
        self.assertLess(longest_gap, max(0.05, pickling / 2), (longest_gap, pickling))

    def test_a_file_of_the_older_form_still_loads(self):
        with open(self.path, "wb") as f:
            pickle.dump({"users": {"u1": {"id": "u1", "email": "old@x.test"}}, "journal": [1]}, f)
        restored = State(access_ttl=900, media_host="media.brelo.test")
        self.assertTrue(persist.load(restored, self.path))
        self.assertEqual(restored.users["u1"]["email"], "old@x.test")
        self.assertEqual(restored.journal, [])


class StateFileServiceTest(OwnServicesTest):
    """The running service: reads do not rewrite the file, writes do."""

    def wait_for(self, check, seconds: float = 5.0) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.02)
        return check()

    def settled_mtime(self, path: str, quiet: float = 1.0, seconds: float = 60.0) -> int:
        """The file's time stamp once no write has touched it for `quiet` seconds.

        A busy machine can hold back the saver's next tick well past its
        interval, so a burst's writes are over only when the file stays put.
        """
        deadline = time.monotonic() + seconds
        last = os.stat(path).st_mtime_ns
        since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = os.stat(path).st_mtime_ns
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return now
        self.fail("the state file kept being rewritten")

    def test_saves_after_changes_only_and_restores(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "state.bin")
            service = Service(self.certs.name, "--state-file", path, "--save-interval", "0.1")
            try:
                service.control("health", method="GET")
                time.sleep(0.4)
                self.assertFalse(os.path.exists(path), "nothing changed, nothing written")

                user, token = service.signed_in("keeper")
                self.assertTrue(self.wait_for(lambda: os.path.exists(path)))
                written = self.settled_mtime(path)
                for _ in range(5):
                    status, _, _, _ = service.request("GET", "/api/users/profile", token=token)
                    self.assertEqual(status, 200)
                time.sleep(0.4)
                self.assertEqual(os.stat(path).st_mtime_ns, written, "reads rewrote the file")

                status, _, _, _ = service.request("POST", "/api/users/profile", {"bio": "kept"}, token=token)
                self.assertEqual(status, 200)
                self.assertTrue(self.wait_for(lambda: os.stat(path).st_mtime_ns != written))
            finally:
                service.stop()

            again = Service(self.certs.name, "--state-file", path, "--save-interval", "0.1")
            try:
                users = again.control("users", method="GET")
                listed = users.get("users", users) if isinstance(users, dict) else users
                found = [u for u in listed if u.get("id") == user["id"]]
                self.assertEqual(len(found), 1)
                self.assertEqual(found[0].get("bio"), "kept")
            finally:
                again.stop()

    def test_a_stop_keeps_the_users_of_closed_sockets_offline(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "state.bin")
            service = Service(self.certs.name, "--state-file", path, "--save-interval", "60")
            try:
                user, token = service.signed_in("leaver")
                sock = _open_socket(service, token)
                self.assertTrue(self.wait_for(
                    lambda: len(service.control("ws/connections", {})["open"]) == 1))
                service.proc.send_signal(signal.SIGTERM)
                sock.settimeout(30)
                self.assertEqual(_read_frame(sock)[0], 8)  # the close frame
                sock.close()
                self.assertEqual(service.proc.wait(30), 0)
            finally:
                service.stop()
            # The last write came after the socket closed.
            again = Service(self.certs.name, "--state-file", path)
            try:
                kept = [u for u in again.control("users", method="GET")["users"] if u["id"] == user["id"]]
                self.assertEqual(len(kept), 1)
                self.assertFalse(kept[0].get("is_online"), kept[0])
                self.assertTrue(kept[0].get("last_seen_at"), kept[0])
            finally:
                again.stop()

    def test_scheduled_messages_survive_a_restart(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "state.bin")
            service = Service(self.certs.name, "--state-file", path, "--save-interval", "0.1")
            try:
                user, token = service.signed_in("planner")
                chat = service.control("chats/create", {"type": "private", "member_ids": [user["id"]]})
                soon = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3))
                items = []
                for text, when in (("far", "2099-01-01T10:00:00Z"), ("soon", soon)):
                    status, item, _, _ = service.request(
                        "POST", f"/api/chats/{chat['id']}/scheduled",
                        {"send_at": when, "client_id": text, "text": text}, token=token)
                    self.assertEqual(status, 201, item)
                    items.append(item["id"])

                def kept() -> list:
                    state = State(access_ttl=900, media_host="media.brelo.test")
                    if not persist.load(state, path) or not hasattr(state, "messaging_data"):
                        return []
                    return sorted(state.messaging_data.scheduled)
                # A periodic write while both are pending keeps them.
                self.assertTrue(self.wait_for(lambda: kept() == sorted(items)), kept())
            finally:
                service.stop()

            again = Service(self.certs.name, "--state-file", path, "--save-interval", "0.1")
            try:
                listed = {i["id"]: i for i in again.control("messaging/scheduled", method="GET")["scheduled"]}
                self.assertEqual(sorted(listed), sorted(items))
                self.assertFalse(listed[items[0]]["delivered"])

                def texts() -> list:
                    status, messages, _, _ = again.request("GET", f"/api/chats/{chat['id']}/messages",
                                                           token=again.control("issue_tokens", {
                                                               "user_id": user["id"]})["access_token"])
                    self.assertEqual(status, 200)
                    return [m.get("text") for m in messages]
                # The restored one still goes out at its time, once.
                self.assertTrue(self.wait_for(lambda: texts() == ["soon"], 10.0), texts())
                done = again.control("messaging/scheduled/deliver", {"id": items[0]})
                self.assertTrue(done["delivered"])
                self.assertEqual(texts(), ["soon", "far"])
            finally:
                again.stop()


if __name__ == "__main__":
    unittest.main()
