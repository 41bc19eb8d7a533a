"""Own profile, user look-ups, blocking."""
from __future__ import annotations

import unicodedata

from aiohttp import web

from .errors import ApiError, json_object, json_response
from .state import State, iso_now

USERNAME_MIN = 3
USERNAME_MAX = 32
NAME_MAX = 64
BIO_MAX = 256
SEARCH_LIMIT = 50


def username_problem(name: object) -> str | None:
    """Why a user name is refused, or None. The rule is the sign-in screen's cleaned
    form: lower-case letters and digits in the Unicode sense, "_" and ".",
    at least 3 characters; the service adds an upper bound. Nothing is trimmed or
    lower-cased for the caller."""
    if not isinstance(name, str):
        return '"username" must be a string'
    nfc = unicodedata.normalize("NFC", name)
    if not USERNAME_MIN <= len(nfc) <= USERNAME_MAX:
        return f"Username must be {USERNAME_MIN} to {USERNAME_MAX} characters long"
    for i, ch in enumerate(nfc):
        cat = unicodedata.category(ch)
        # letters, digits, "_", "."; a combining mark (an accent left apart by NFC)
        # only after another character
        if not (cat[0] in "LN" or (cat[0] == "M" and i > 0) or ch in "_."):
            return "Username may contain only letters, digits, '_' and '.'"
    if nfc != nfc.lower():
        return "Username must be lower-case"
    return None


def _user_or_404(state: State, uid: str) -> dict:
    user = state.live_user(uid)
    if user is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    return user


async def get_profile(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    return json_response(State.own_view(_user_or_404(state, request["user_id"])))


async def post_profile(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    user = _user_or_404(state, request["user_id"])
    body = await json_object(request)
    changes: dict = {}
    if "username" in body:
        name = body["username"]
        problem = username_problem(name)
        if problem:
            raise ApiError(400, "INVALID_USERNAME", problem)
        other = state.user_by_username(name)
        if other is not None and other["id"] != user["id"]:
            raise ApiError(400, "USERNAME_TAKEN", "Username is already taken")
        changes["username"] = name
    for key, limit in (("first_name", NAME_MAX), ("last_name", NAME_MAX), ("bio", BIO_MAX)):
        if key not in body:
            continue
        value = body[key]
        if value is not None and not isinstance(value, str):
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a string')
        if isinstance(value, str) and len(value) > limit:
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be at most {limit} characters')
        changes[key] = value
    user.update(changes)
    return json_response(State.own_view(user))


async def delete_profile(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    user = _user_or_404(state, request["user_id"])
    user["deleted_at"] = iso_now()
    state.revoke_user_sessions(user["id"])
    return json_response({"ok": True})


async def search(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    q = request.query.get("q", "").strip()
    if q.startswith("@"):
        q = q[1:]
    want = q.casefold()
    if not want:
        return json_response([])
    ranked = []
    for user in state.users.values():
        if user.get("deleted_at") or user["id"] == request["user_id"]:
            continue
        un = (user.get("username") or "").casefold()
        names = " ".join(str(user.get(k) or "") for k in ("first_name", "last_name")).casefold()
        if un == want:
            rank = 0
        elif un.startswith(want):
            rank = 1
        elif want in un or want in names:
            rank = 2
        else:
            continue
        ranked.append((rank, un, user["id"], user))
    ranked.sort(key=lambda t: t[:3])
    return json_response([State.public_view(t[3]) for t in ranked[:SEARCH_LIMIT]])


async def by_username(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    user = state.user_by_username(request.match_info["name"])
    if user is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    return json_response(State.public_view(user))


async def by_id(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    return json_response(State.public_view(_user_or_404(state, request.match_info["id"])))


async def blocked(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    ids = state.blocks.get(request["user_id"], [])
    users = [state.users[i] for i in ids if i in state.users and not state.users[i].get("deleted_at")]
    return json_response([State.public_view(u) for u in users])


def block_user(state: State, uid: str, other: str) -> None:
    _user_or_404(state, other)
    if other == uid:
        raise ApiError(400, "CANNOT_BLOCK_SELF", "You cannot block yourself")
    lst = state.blocks.setdefault(uid, [])
    if other not in lst:
        lst.append(other)


async def block(request: web.Request) -> web.Response:
    block_user(request.app["state"], request["user_id"], request.match_info["id"])
    return json_response({"ok": True})


async def unblock(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    other = request.match_info["id"]
    if other not in state.users:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    lst = state.blocks.get(request["user_id"], [])
    if other in lst:
        lst.remove(other)
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/api/users/profile", get_profile)
    r.add_post("/api/users/profile", post_profile)
    r.add_delete("/api/users/profile", delete_profile)
    r.add_get("/api/users/search", search)
    r.add_get("/api/users/blocked", blocked)
    r.add_get("/api/users/by-username/{name}", by_username)
    r.add_post("/api/users/{id}/block", block)
    r.add_delete("/api/users/{id}/block", unblock)
    r.add_get("/api/users/{id}", by_id)
