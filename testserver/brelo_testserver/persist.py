"""Keeps the service's accounts and data across restarts for a person's runs.

Only used with --state-file: tests always start from nothing. Every attribute
of the state is kept except live connections and test-only bookkeeping; one
that cannot be written is left out with a line on stderr.
"""
from __future__ import annotations

import os
import pickle
import sys
import tempfile

# Live or per-run parts that are never kept.
SKIPPED = {"hub", "injections", "journal", "uploads", "port"}


def save(state, path: str) -> None:
    kept = {}
    for name, value in vars(state).items():
        if name in SKIPPED or name.startswith("_"):
            continue
        try:
            pickle.dumps(value)
        except Exception as e:  # noqa: BLE001 - anything unpicklable is skipped
            print(f"brelo testserver: not keeping {name}: {e}", file=sys.stderr, flush=True)
            continue
        kept[name] = value
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".state-")
    try:
        with os.fdopen(fd, "wb") as f:
            pickle.dump(kept, f)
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
    for name, value in kept.items():
        if name not in SKIPPED:
            setattr(state, name, value)
    return True
