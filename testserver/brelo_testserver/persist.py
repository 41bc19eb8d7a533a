"""Keeps the service's accounts and data across restarts for a person's runs.

Only used with --state-file: tests always start from nothing. Every attribute
of the state is kept except live connections and test-only bookkeeping; one
that cannot be written is left out with a line on stderr.

A `Saver` writes the file only when the state changed since the last write,
and writes it in a forked child: the child pickles its copy-on-write snapshot
of the state while the event loop goes on answering requests.
"""
from __future__ import annotations

import asyncio
import os
import pickle
import signal
import sys
import tempfile

# Live or per-run parts that are never kept.
SKIPPED = {"hub", "injections", "held_answers", "journal", "uploads", "port"}


def save(state, path: str) -> None:
    # Each attribute is pickled once, on its own, so one that cannot be
    # written is left out without losing the others.
    kept = {}
    for name, value in vars(state).items():
        if name in SKIPPED or name.startswith("_"):
            continue
        try:
            kept[name] = pickle.dumps(value, protocol=pickle.HIGHEST_PROTOCOL)
        except Exception as e:  # noqa: BLE001 - anything unpicklable is skipped
            print(f"brelo testserver: not keeping {name}: {e}", file=sys.stderr, flush=True)
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".state-")
    try:
        with os.fdopen(fd, "wb") as f:
            pickle.dump({"format": 2, "values": kept}, f, protocol=pickle.HIGHEST_PROTOCOL)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def load(state, path: str) -> bool:
    """Restores what a previous run kept; False when there is nothing usable."""
    try:
        with open(path, "rb") as f:
            kept = pickle.load(f)
    except FileNotFoundError:
        return False
    except Exception as e:  # noqa: BLE001 - a damaged file starts afresh
        print(f"brelo testserver: ignoring unreadable state file: {e}", file=sys.stderr, flush=True)
        return False
    if not isinstance(kept, dict):
        return False
    parts = kept.get("values") if kept.get("format") == 2 else None
    if kept.get("format") == 2 and not isinstance(parts, dict):
        return False
    values = {}
    for name, value in (parts if parts is not None else kept).items():
        if name in SKIPPED:
            continue
        if parts is not None:  # each attribute pickled on its own
            try:
                value = pickle.loads(value)
            except Exception as e:  # noqa: BLE001 - a damaged part starts afresh
                print(f"brelo testserver: ignoring unreadable {name}: {e}", file=sys.stderr, flush=True)
                continue
        values[name] = value
    for name, value in values.items():
        setattr(state, name, value)
    return True


def _save_in_child(state, path: str) -> int:
    """Forks; the child writes the file and exits. Returns the child's pid."""
    pid = os.fork()
    if pid:
        return pid
    code = 1
    try:
        # The parent's loop owns the signal wake-up; the child only writes.
        signal.set_wakeup_fd(-1)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, signal.SIG_DFL)
        save(state, path)
        code = 0
    except BaseException as e:  # noqa: BLE001 - reported, and the parent tries again later
        try:
            print(f"brelo testserver: cannot save state: {e}", file=sys.stderr, flush=True)
        except BaseException:  # noqa: BLE001
            pass
    finally:
        os._exit(code)


class Saver:
    """Writes the state to `path` when it changed since the last write.

    The state counts its changes (`State.changes`); a save that fails leaves
    the state counted as unsaved, so the next one tries again.
    """

    def __init__(self, state, path: str) -> None:
        self.state = state
        self.path = path
        self.saved = state.changes  # what the file (or its absence) holds
        self.writes = 0             # finished writes, for checks
        self._running: asyncio.Future | None = None

    def dirty(self) -> bool:
        return self.state.changes != self.saved

    async def save_if_changed(self) -> bool:
        """Writes off the event loop; True when a write was made and succeeded."""
        await self.idle()
        if not self.dirty():
            return False
        version = self.state.changes
        pid = _save_in_child(self.state, self.path)
        loop = asyncio.get_running_loop()
        running = loop.run_in_executor(None, os.waitpid, pid, 0)
        self._running = running

        def finished(_: asyncio.Future) -> None:
            if self._running is running:
                self._running = None
        running.add_done_callback(finished)
        _, status = await asyncio.shield(running)
        if os.waitstatus_to_exitcode(status) != 0:
            return False
        self.saved = max(self.saved, version)
        self.writes += 1
        return True

    async def idle(self) -> None:
        """Waits for a write in progress, if any."""
        running = self._running
        if running is not None:
            try:
                await asyncio.shield(running)
            except Exception:  # noqa: BLE001 - its caller reports it
                pass

    async def finish(self) -> None:
        """The last write at exit: after any write in progress, only when changed."""
        await self.idle()
        if self.dirty():
            save(self.state, self.path)
            self.saved = self.state.changes
            self.writes += 1
