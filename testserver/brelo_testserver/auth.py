"""Sign-in by e-mail code, tokens (JWT access tokens, rotating refresh tokens)."""
from __future__ import annotations

import base64
import hashlib
import hmac
import json
import re
import secrets
import time

from aiohttp import web

from .errors import ApiError, json_object, json_response, need_str
from .state import CODE_TTL, SignInCode, State

# Routes under /api/ that carry no Bearer token.
PUBLIC_API_PATHS = {"/api/auth/register", "/api/auth/verify", "/api/auth/refresh",
                    "/api/auth/logout"}

EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+$")


def _b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _b64url_decode(text: str) -> bytes:
    if not re.fullmatch(r"[A-Za-z0-9_-]*", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def make_access_token(state: State, user_id: str, ttl: int) -> str:
    now = int(time.time())
    header = {"alg": "HS256", "typ": "JWT"}
    payload = {"sub": user_id, "iat": now, "exp": now + int(ttl), "jti": secrets.token_hex(8)}
    signing_input = (_b64url(json.dumps(header, separators=(",", ":")).encode()) + "." +
                     _b64url(json.dumps(payload, separators=(",", ":")).encode()))
    sig = hmac.new(state.jwt_secret, signing_input.encode("ascii"), hashlib.sha256).digest()
    return signing_input + "." + _b64url(sig)


def check_access_token(state: State, token: str) -> str | None:
    """The user id of a valid, unexpired access token of a live user, else None."""
    parts = token.split(".")
    if len(parts) != 3:
        return None
    try:
        header = json.loads(_b64url_decode(parts[0]))
        sig = _b64url_decode(parts[2])
        payload = json.loads(_b64url_decode(parts[1]))
    except (ValueError, UnicodeDecodeError):
        return None
    if not isinstance(header, dict) or header.get("alg") != "HS256":
        return None
    expected = hmac.new(state.jwt_secret, (parts[0] + "." + parts[1]).encode("ascii"),
                        hashlib.sha256).digest()
    if not hmac.compare_digest(sig, expected):
        return None
    if not isinstance(payload, dict):
        return None
    exp = payload.get("exp")
    if isinstance(exp, bool) or not isinstance(exp, int) or exp <= time.time():
        return None
    uid = payload.get("sub")
    if not isinstance(uid, str) or state.live_user(uid) is None:
        return None
    return uid


def issue_pair(state: State, user_id: str, access_ttl: int | None = None,
               device_name: str = "") -> dict:
    ttl = state.access_ttl if access_ttl is None else access_ttl
    return {"access_token": make_access_token(state, user_id, ttl),
            "refresh_token": state.new_refresh_token(user_id, device_name)}


def bearer_user(request: web.Request) -> str:
    """Checks the Bearer token of an authenticated route; 401 when it is not good."""
    state: State = request.app["state"]
    value = request.headers.get("Authorization", "")
    if not value.startswith("Bearer "):
        raise ApiError(401, "UNAUTHORIZED", "Missing access token")
    uid = check_access_token(state, value[len("Bearer "):].strip())
    if uid is None:
        raise ApiError(401, "UNAUTHORIZED", "Invalid or expired access token")
    return uid


def normalise_email(value: str) -> str:
    return value.strip().lower()


async def register(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    email = normalise_email(need_str(body, "email"))
    if not EMAIL_RE.match(email):
        raise ApiError(400, "INVALID_EMAIL", "Invalid e-mail address")
    code = f"{secrets.randbelow(1_000_000):06d}"
    state.codes[email] = SignInCode(code=code, sent_at=time.time())
    request.app["say"](f"Sign-in code for {email}: {code}")
    return json_response({"ok": True, "message": "Code sent"})


async def verify(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    email = normalise_email(need_str(body, "email"))
    code = need_str(body, "code").strip()
    device_name = body.get("device_name")
    if not isinstance(device_name, str):
        device_name = ""
    sent = state.codes.get(email)
    if (sent is None or sent.used or time.time() - sent.sent_at > CODE_TTL
            or not hmac.compare_digest(sent.code, code)):
        raise ApiError(400, "INVALID_CODE", "Invalid or expired code")
    sent.used = True
    user = state.user_by_email(email)
    if user is None:
        user = state.new_user({"email": email})
    pair = issue_pair(state, user["id"], device_name=device_name)
    return json_response({**pair, "user": State.own_view(user)})


async def refresh(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    token = body.get("refresh_token")
    session = state.refresh.pop(token, None) if isinstance(token, str) else None
    if session is None or state.live_user(session.user_id) is None:
        raise ApiError(401, "INVALID_REFRESH_TOKEN", "Session expired")
    return json_response(issue_pair(state, session.user_id, device_name=session.device_name))


async def logout(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    token = body.get("refresh_token")
    if isinstance(token, str):
        state.refresh.pop(token, None)
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    app.router.add_post("/api/auth/register", register)
    app.router.add_post("/api/auth/verify", verify)
    app.router.add_post("/api/auth/refresh", refresh)
    app.router.add_post("/api/auth/logout", logout)
