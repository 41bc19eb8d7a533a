"""The control API: plain HTTP JSON on 127.0.0.1, under /control/, for tests only."""
from __future__ import annotations

import base64
import binascii
import hashlib
import json

from aiohttp import web

from . import auth, calls, chats, contacts, folders, hub, mediabehaviour, messaging, upload, users
from .app import changes_middleware, errors_middleware
from .errors import ApiError, json_response
from .state import Injection, State

USER_TEXT_FIELDS = ("email", "username", "first_name", "last_name", "bio", "avatar_url",
                    "banner_url", "last_seen_at", "last_seen_approx", "deleted_at", "created_at")


async def _body(request: web.Request) -> dict:
    """JSON object body; an empty body counts as {}; query parameters fill in
    missing keys (so GET ?email=... works as well as POST {"email": ...})."""
    raw = await request.read()
    data: dict = {}
    if raw.strip():
        try:
            data = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "INVALID_JSON", "Request body is not valid JSON")
        if not isinstance(data, dict):
            raise ApiError(400, "INVALID_JSON", "Request body must be a JSON object")
    for key, value in request.query.items():
        data.setdefault(key, value)
    return data


def _state(request: web.Request) -> State:
    return request.app["state"]


def _int(body: dict, key: str, default: int | None = None) -> int:
    value = body.get(key, default)
    if isinstance(value, str):
        try:
            value = int(value)
        except ValueError:
            pass
    if isinstance(value, bool) or not isinstance(value, int):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be an integer')
    return value


def _check_user_fields(state: State, fields: dict, self_id: str | None) -> None:
    for key in USER_TEXT_FIELDS:
        if key in fields and fields[key] is not None and not isinstance(fields[key], str):
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a string or null')
    if "is_online" in fields and fields["is_online"] is not None \
            and not isinstance(fields["is_online"], bool):
        raise ApiError(400, "INVALID_FIELD", '"is_online" must be a boolean or null')
    if isinstance(fields.get("username"), str):
        other = state.user_by_username(fields["username"])
        if other is not None and other["id"] != self_id:
            raise ApiError(400, "USERNAME_TAKEN", "Username is already taken")
    if isinstance(fields.get("email"), str):
        other = state.user_by_email(fields["email"].strip().lower())
        if other is not None and other["id"] != self_id:
            raise ApiError(400, "EMAIL_TAKEN", "Another user has this e-mail address")


async def health(request: web.Request) -> web.Response:
    return json_response({"ok": True, "port": _state(request).port})


async def reset(request: web.Request) -> web.Response:
    _state(request).clear()
    await hub.reset(_state(request))
    chats.reset(_state(request))
    messaging.reset(_state(request))
    folders.reset(_state(request))
    mediabehaviour.reset(_state(request))
    contacts.reset(_state(request))
    calls.reset(_state(request))
    return json_response({"ok": True})


async def seed_user(request: web.Request) -> web.Response:
    state = _state(request)
    fields = await _body(request)
    if "id" in fields and (not isinstance(fields["id"], str) or not fields["id"]
                           or fields["id"] in state.users):
        raise ApiError(400, "INVALID_FIELD", '"id" must be a new non-empty string')
    _check_user_fields(state, fields, None)
    user = state.new_user(fields)
    return json_response(user)


async def update_user(request: web.Request) -> web.Response:
    state = _state(request)
    fields = await _body(request)
    uid = fields.pop("id", None)
    user = state.users.get(uid) if isinstance(uid, str) else None
    if user is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    _check_user_fields(state, fields, uid)
    if isinstance(fields.get("email"), str):
        fields["email"] = fields["email"].strip().lower()
    for key, value in fields.items():
        if value is None:
            user.pop(key, None)
        else:
            user[key] = value
    return json_response(user)


async def list_users(request: web.Request) -> web.Response:
    return json_response({"users": list(_state(request).users.values())})


async def issue_tokens(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    uid = body.get("user_id")
    if not isinstance(uid, str) or state.live_user(uid) is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    ttl = _int(body, "access_ttl", state.access_ttl)
    return json_response(auth.issue_pair(state, uid, ttl, device_name="control"))


async def refresh_tokens(request: web.Request) -> web.Response:
    """How many refresh tokens are live for a user (or in all)."""
    state = _state(request)
    body = await _body(request)
    uid = body.get("user_id")
    sessions = [s for s in state.refresh.values() if uid is None or s.user_id == uid]
    return json_response({"count": len(sessions)})


async def last_code(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    email = body.get("email")
    if not isinstance(email, str):
        raise ApiError(400, "INVALID_FIELD", '"email" is required')
    email = auth.normalise_email(email)
    sent = state.codes.get(email)
    if sent is None:
        raise ApiError(404, "NO_CODE", f"No code was sent to {email}")
    return json_response({"email": email, "code": sent.code, "used": sent.used,
                          "sent_at": sent.sent_at})


async def set_access_ttl(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    state.access_ttl = _int(body, "seconds", body.get("access_ttl"))
    return json_response({"access_ttl": state.access_ttl})


async def inject(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    method, path, statuses = body.get("method", "*"), body.get("path"), body.get("statuses")
    if not isinstance(method, str) or not method:
        raise ApiError(400, "INVALID_FIELD", '"method" must be a method name or "*"')
    if not isinstance(path, str) or not path.startswith("/"):
        raise ApiError(400, "INVALID_FIELD", '"path" must start with "/"')
    if not isinstance(statuses, list) or not all(
            isinstance(s, int) and not isinstance(s, bool) and (s in (-1, 0) or 100 <= s <= 599)
            for s in statuses):
        raise ApiError(400, "INVALID_FIELD",
                       '"statuses" must be a list of HTTP statuses, 0 (answer normally) or -1 (drop)')
    delay = _int(body, "delay_ms", 0)
    for key in ("raw_body", "content_type", "code", "message"):
        if body.get(key) is not None and not isinstance(body[key], str):
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a string')
    headers = body.get("headers")
    if headers is not None and not (isinstance(headers, dict)
                                    and all(isinstance(v, str) for v in headers.values())):
        raise ApiError(400, "INVALID_FIELD", '"headers" must be an object of strings')
    body_size = body.get("body_size")
    if body_size is not None and (not isinstance(body_size, int) or isinstance(body_size, bool)
                                  or body_size < 0):
        raise ApiError(400, "INVALID_FIELD", '"body_size" must be a byte count')
    hold = body.get("hold", False)
    if not isinstance(hold, bool):
        raise ApiError(400, "INVALID_FIELD", '"hold" must be true or false')
    inj = Injection(method=method.upper(), path=path, statuses=list(statuses),
                    delay_ms=max(delay, 0), body=body.get("body"), raw_body=body.get("raw_body"),
                    content_type=body.get("content_type"), code=body.get("code"),
                    message=body.get("message"), headers=headers, body_size=body_size, hold=hold)
    if inj.statuses:
        state.injections.append(inj)
    return json_response({"ok": True, "pending": len(state.injections)})


async def presign_garbage(request: web.Request) -> web.Response:
    """The next "count" presign requests are answered 200 with a body that is not JSON."""
    state = _state(request)
    body = await _body(request)
    count = _int(body, "count", 1)
    if count > 0:
        state.injections.append(Injection(method="POST", path="/api/upload/presign",
                                          statuses=[200] * count, raw_body="{not json",
                                          content_type="application/json"))
    return json_response({"ok": True, "pending": len(state.injections)})


def _injection_json(inj: Injection) -> dict:
    return {"method": inj.method, "path": inj.path, "statuses": inj.statuses,
            "delay_ms": inj.delay_ms}


async def injections(request: web.Request) -> web.Response:
    return json_response({"injections": [_injection_json(i) for i in _state(request).injections]})


async def release_answers(request: web.Request) -> web.Response:
    """Answers of "hold" injections that wait go out -> {"released"}."""
    return json_response({"released": _state(request).release_answers()})


async def held_answers(request: web.Request) -> web.Response:
    """-> {"waiting"}: answers of "hold" injections waiting now."""
    return json_response({"waiting": len(_state(request).held_answers)})


async def clear_injections(request: web.Request) -> web.Response:
    _state(request).injections.clear()
    return json_response({"ok": True})


async def journal(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    method, path = body.get("method"), body.get("path")
    bodies = body.get("bodies", True) not in (False, "0", "false")
    entries = []
    for e in state.journal:
        if method and e["method"] != str(method).upper():
            continue
        if path and e["path"] != path:
            continue
        if not bodies:
            e = {k: v for k, v in e.items() if k not in ("body_b64", "body_text")}
        entries.append(e)
    return json_response({"entries": entries})


async def clear_journal(request: web.Request) -> web.Response:
    _state(request).journal.clear()
    return json_response({"ok": True})


async def upload_options(request: web.Request) -> web.Response:
    state = _state(request)
    if request.method == "POST":
        body = await _body(request)
        opts = state.upload_options
        for key, attr in (("upload_url", "offer_upload_url"), ("chunk_url", "offer_chunk_url"),
                          ("thumbs", "thumbs"), ("strict_parts", "strict_parts")):
            if key in body:
                if not isinstance(body[key], bool):
                    raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a boolean')
                setattr(opts, attr, body[key])
    return json_response(state.upload_options.to_json())


async def put_file(request: web.Request) -> web.Response:
    """Stores bytes as if uploaded and confirmed: {"data_b64" or "text", "mime_type"}."""
    state = _state(request)
    body = await _body(request)
    mime = body.get("mime_type", "application/octet-stream")
    if not isinstance(mime, str) or not upload.MIME_RE.match(mime):
        raise ApiError(400, "INVALID_MIME_TYPE", '"mime_type" is not a MIME type')
    if isinstance(body.get("text"), str):
        data = body["text"].encode("utf-8")
    else:
        try:
            data = base64.b64decode(body.get("data_b64", ""), validate=True)
        except (binascii.Error, TypeError, ValueError):
            raise ApiError(400, "INVALID_FIELD", '"data_b64" must be base64')
    stored = upload.store_file(state, data, mime)
    return json_response({"sha256": hashlib.sha256(data).hexdigest(), "size": len(data),
                          "file_url": state.media_url(stored.path),
                          "path": stored.path})


async def user_picture(request: web.Request) -> web.Response:
    """Gives a user a picture without the upload flow: {"user_id", "kind" ("avatar" or "banner"),
    "data_b64", "mime_type"?}. Served under its base address with any size variant ("/lg.jpg"),
    as uploaded avatars are; the user's "avatar_url" or "banner_url" becomes that address."""
    state = _state(request)
    body = await _body(request)
    uid, kind = body.get("user_id"), body.get("kind", "avatar")
    user = state.users.get(uid) if isinstance(uid, str) else None
    if user is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    if kind not in ("avatar", "banner"):
        raise ApiError(400, "INVALID_FIELD", '"kind" must be "avatar" or "banner"')
    mime = body.get("mime_type", "image/jpeg")
    if not isinstance(mime, str) or not mime.startswith("image/"):
        raise ApiError(400, "INVALID_MIME_TYPE", '"mime_type" must be an image type')
    try:
        data = base64.b64decode(body.get("data_b64", ""), validate=True)
    except (binascii.Error, TypeError, ValueError):
        raise ApiError(400, "INVALID_FIELD", '"data_b64" must be base64')
    if not data:
        raise ApiError(400, "EMPTY_FILE", "The picture is empty")
    base = f"{kind}s/{uid}/{hashlib.sha256(data).hexdigest()[:16]}"
    state.avatar_bases[base] = (data, mime)
    user[f"{kind}_url"] = state.media_url(base)
    return json_response({f"{kind}_url": user[f"{kind}_url"]})


async def files(request: web.Request) -> web.Response:
    state = _state(request)
    return json_response({"files": [{"sha256": sha, "size": len(f.data), "mime_type": f.mime_type,
                                     "file_url": state.media_url(f.path)}
                                    for sha, f in state.files.items()]})


async def block(request: web.Request) -> web.Response:
    state = _state(request)
    body = await _body(request)
    uid, other = body.get("user_id"), body.get("blocked_id")
    if not isinstance(uid, str) or uid not in state.users:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    if not isinstance(other, str):
        raise ApiError(400, "INVALID_FIELD", '"blocked_id" is required')
    users.block_user(state, uid, other)
    return json_response({"ok": True, "blocked": state.blocks.get(uid, [])})


def create_control_app(state: State) -> web.Application:
    app = web.Application(client_max_size=upload.MAX_FILE_SIZE * 2,
                          middlewares=[changes_middleware, errors_middleware])
    app["state"] = state
    r = app.router
    r.add_get("/control/health", health)
    r.add_post("/control/reset", reset)
    r.add_post("/control/seed_user", seed_user)
    r.add_post("/control/update_user", update_user)
    r.add_get("/control/users", list_users)
    r.add_post("/control/issue_tokens", issue_tokens)
    r.add_route("*", "/control/refresh_tokens", refresh_tokens)
    r.add_route("*", "/control/last_code", last_code)
    r.add_post("/control/set_access_ttl", set_access_ttl)
    r.add_post("/control/inject", inject)
    r.add_get("/control/injections", injections)
    r.add_post("/control/inject/clear", clear_injections)
    r.add_post("/control/inject/release", release_answers)
    r.add_route("*", "/control/inject/held", held_answers)
    r.add_post("/control/presign_garbage", presign_garbage)
    r.add_route("*", "/control/journal", journal)
    r.add_post("/control/journal/clear", clear_journal)
    r.add_route("*", "/control/upload_options", upload_options)
    r.add_post("/control/put_file", put_file)
    r.add_post("/control/user_picture", user_picture)
    r.add_get("/control/files", files)
    r.add_post("/control/block", block)
    hub.setup_control(app)
    chats.setup_control(app)
    messaging.setup_control(app)
    folders.setup_control(app)
    mediabehaviour.setup_control(app)
    contacts.setup_control(app)
    calls.setup_control(app)
    return app
