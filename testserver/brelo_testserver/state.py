"""Everything the service remembers; all of it lives in memory and goes on reset.

The service runs on one asyncio loop, so handlers touch the state without locks.
"""
from __future__ import annotations

import asyncio
import datetime
import secrets
import time
import uuid
from dataclasses import dataclass, field
from typing import Any

# Fields of a user record, in the order the client declares them.
OWN_FIELDS = ("id", "email", "username", "first_name", "last_name", "bio", "avatar_url",
              "banner_url", "last_seen_at", "deleted_at", "created_at")
PUBLIC_FIELDS = ("id", "username", "first_name", "last_name", "bio", "avatar_url",
                 "banner_url", "is_online", "last_seen_at", "last_seen_approx", "created_at")

CODE_TTL = 600.0  # seconds a sign-in code stays usable


def iso_now() -> str:
    """Current UTC time as ISO 8601 with milliseconds and "Z"."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


@dataclass
class SignInCode:
    code: str
    sent_at: float
    used: bool = False


@dataclass
class RefreshSession:
    user_id: str
    device_name: str
    created_at: float


@dataclass
class StoredFile:
    data: bytes
    mime_type: str
    path: str          # media path without the leading "/"


@dataclass
class PendingUpload:
    token: str
    user_id: str
    sha256: str
    size: int
    mime_type: str
    data: bytes | None = None                       # from the single PUT
    parts: dict[int, bytes] = field(default_factory=dict)  # from part PUTs
    part_count: int | None = None
    last_seen: bool = False
    created_at: float = field(default_factory=time.time)

    def received(self) -> bytes | None:
        """The bytes received, the latest upload form winning; None when incomplete."""
        if self.parts:
            n = self.part_count or 0
            if not self.last_seen or any(i not in self.parts for i in range(n)):
                return None
            return b"".join(self.parts[i] for i in range(n))
        return self.data


@dataclass
class Injection:
    method: str          # upper case, or "*"
    path: str            # exact, or prefix ending in "*"
    statuses: list[int]
    delay_ms: int = 0
    body: Any = None     # optional JSON answered instead of the error body
    raw_body: str | None = None
    content_type: str | None = None
    code: str | None = None
    message: str | None = None
    headers: dict[str, str] | None = None  # extra answer headers ("Location" of a redirect)
    body_size: int | None = None           # answer this many filler bytes as the body
    hold: bool = False                     # the answer waits until inject/release

    def matches(self, method: str, path: str) -> bool:
        if self.method not in ("*", method.upper()):
            return False
        if self.path.endswith("*"):
            return path.startswith(self.path[:-1])
        return path == self.path


@dataclass
class UploadOptions:
    offer_upload_url: bool = True
    offer_chunk_url: bool = True
    thumbs: bool = True      # confirm answers thumb_url for images and videos
    strict_parts: bool = True  # every part but the last is 512 KiB, the last 1..512 KiB

    def to_json(self) -> dict:
        return {"upload_url": self.offer_upload_url, "chunk_url": self.offer_chunk_url,
                "thumbs": self.thumbs, "strict_parts": self.strict_parts}


class State:
    def __init__(self, access_ttl: int, media_host: str) -> None:
        self.jwt_secret = secrets.token_bytes(32)  # per run; survives reset
        self.default_access_ttl = access_ttl
        self.media_host = media_host
        self.port = 0  # the TLS port, set once it listens
        self._changes = 0  # bumped by every request or frame that may change data
        self.clear()

    @property
    def changes(self) -> int:
        return self._changes

    def mark_changed(self) -> None:
        self._changes += 1

    def clear(self) -> None:
        # Answers still held go out: nothing waits past a reset.
        self.release_answers()
        self.held_answers: list[asyncio.Future] = []    # answers of held injections
        self.access_ttl = self.default_access_ttl
        self.users: dict[str, dict] = {}
        self.codes: dict[str, SignInCode] = {}          # e-mail -> last code sent
        self.refresh: dict[str, RefreshSession] = {}    # refresh token -> session
        self.blocks: dict[str, list[str]] = {}          # user id -> blocked ids, in order
        self.files: dict[str, StoredFile] = {}          # sha256 -> file
        self.media: dict[str, tuple[bytes, str]] = {}   # media path -> (bytes, mime)
        self.avatar_bases: dict[str, tuple[bytes, str]] = {}  # avatar base path -> picture
        self.uploads: dict[str, PendingUpload] = {}     # upload token -> pending upload
        self.injections: list[Injection] = []
        self.journal: list[dict] = []
        self.upload_options = UploadOptions()

    # ----- users -----
    def new_user(self, fields: dict) -> dict:
        user = {k: v for k, v in fields.items()}
        uid = user.get("id")
        if not isinstance(uid, str) or not uid or uid in self.users:
            uid = uuid.uuid4().hex
        user["id"] = uid
        if isinstance(user.get("email"), str):
            user["email"] = user["email"].strip().lower()
        user.setdefault("created_at", iso_now())
        self.users[uid] = user
        return user

    def live_user(self, uid: str | None) -> dict | None:
        user = self.users.get(uid or "")
        if user is None or user.get("deleted_at"):
            return None
        return user

    def user_by_email(self, email: str) -> dict | None:
        for user in self.users.values():
            if user.get("email") == email and not user.get("deleted_at"):
                return user
        return None

    def user_by_username(self, name: str) -> dict | None:
        want = name.casefold()
        for user in self.users.values():
            un = user.get("username")
            if isinstance(un, str) and un.casefold() == want and not user.get("deleted_at"):
                return user
        return None

    @staticmethod
    def own_view(user: dict) -> dict:
        return {k: user[k] for k in OWN_FIELDS if user.get(k) is not None}

    @staticmethod
    def public_view(user: dict) -> dict:
        return {k: user[k] for k in PUBLIC_FIELDS if user.get(k) is not None}

    # ----- sessions -----
    def new_refresh_token(self, user_id: str, device_name: str = "") -> str:
        token = secrets.token_urlsafe(32)
        self.refresh[token] = RefreshSession(user_id, device_name, time.time())
        return token

    def revoke_user_sessions(self, user_id: str) -> None:
        for token in [t for t, s in self.refresh.items() if s.user_id == user_id]:
            del self.refresh[token]

    # ----- media -----
    def media_url(self, path: str) -> str:
        return f"https://{self.media_host}/{path}"

    def find_media(self, path: str) -> tuple[bytes, str] | None:
        if path in self.media:
            return self.media[path]
        # An avatar base address serves every size variant below it ("<base>/80.jpg").
        base, _, leaf = path.rpartition("/")
        if base in self.avatar_bases and leaf:
            return self.avatar_bases[base]
        return None

    # ----- injections -----
    async def hold_answer(self) -> None:
        """Waits until release_answers() (inject/release, reset)."""
        waiter = asyncio.get_running_loop().create_future()
        self.held_answers.append(waiter)
        try:
            await waiter
        finally:
            if waiter in self.held_answers:
                self.held_answers.remove(waiter)

    def release_answers(self) -> int:
        waiting = getattr(self, "held_answers", [])
        released = 0
        for waiter in list(waiting):
            if not waiter.done():
                waiter.set_result(None)
                released += 1
        waiting.clear()
        return released

    def take_injection(self, method: str, path: str) -> tuple[Injection, int] | None:
        for inj in self.injections:
            if inj.statuses and inj.matches(method, path):
                status = inj.statuses.pop(0)
                if not inj.statuses:
                    self.injections.remove(inj)
                return inj, status
        return None
