"""The account's settings document and push-token registration.

GET /api/settings answers the caller's document (an object, {} until written).
PUT /api/settings takes an object and merges its top-level keys into the
document: each named key is replaced as a whole, every other key stays. The
answer is the merged document.
POST /api/push/token takes {"token", "platform"} (non-empty strings) and keeps
the pair on the account, once per token.

Both live on the user record ("settings", "push_tokens"), so they go with the
user on reset, and tests can seed or read them through the control API's
seed_user / update_user / users.
"""
from __future__ import annotations

from aiohttp import web

from .errors import ApiError, json_object, json_response, need_str
from .state import State


def _user(request: web.Request) -> dict:
    state: State = request.app["state"]
    user = state.live_user(request["user_id"])
    if user is None:
        raise ApiError(401, "UNAUTHORIZED", "Not authenticated")
    return user


def _document(user: dict) -> dict:
    doc = user.get("settings")
    if not isinstance(doc, dict):
        doc = {}
        user["settings"] = doc
    return doc


async def get_settings(request: web.Request) -> web.Response:
    return json_response(_document(_user(request)))


async def put_settings(request: web.Request) -> web.Response:
    user = _user(request)
    body = await json_object(request)
    doc = _document(user)
    doc.update(body)
    return json_response(doc)


async def post_push_token(request: web.Request) -> web.Response:
    user = _user(request)
    body = await json_object(request)
    entry = {"token": need_str(body, "token"), "platform": need_str(body, "platform")}
    tokens = user.get("push_tokens")
    if not isinstance(tokens, list):
        tokens = []
        user["push_tokens"] = tokens
    tokens[:] = [t for t in tokens if not (isinstance(t, dict) and t.get("token") == entry["token"])]
    tokens.append(entry)
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/api/settings", get_settings)
    r.add_put("/api/settings", put_settings)
    r.add_post("/api/push/token", post_push_token)
