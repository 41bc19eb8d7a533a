"""Contact lists per user: GET/POST /api/contacts, PATCH/DELETE /api/contacts/{id}.

A user's list holds {"user_id", "custom_name"} entries, newest first. GET renders
each entry as {"id", "username", "first_name", "last_name", "avatar_url",
"custom_name"} from the user's current record (absent fields are null).
POST {"user_id", "name"} adds a contact at the front, or gives an existing one
the name ("" = no name); an unknown user is 404 USER_NOT_FOUND, oneself 400.
PATCH {"name"} renames ("" clears); DELETE removes. Both answer 404
CONTACT_NOT_FOUND for an id that is no contact.
"""
from __future__ import annotations

from aiohttp import web

from .errors import ApiError, json_object, json_response
from .state import State

WIRE_FIELDS = ("username", "first_name", "last_name", "avatar_url")


def data(state: State) -> dict[str, list[dict]]:
    """User id -> that user's contacts, newest first."""
    found = getattr(state, "contact_data", None)
    if found is None:
        found = {}
        state.contact_data = found  # type: ignore[attr-defined]
    return found


def reset(state: State) -> None:
    state.contact_data = {}  # type: ignore[attr-defined]


def _name(body: dict) -> str | None:
    name = body.get("name", "")
    if name is None:
        name = ""
    if not isinstance(name, str):
        raise ApiError(400, "INVALID_FIELD", '"name" must be a string')
    return name or None


def _wire(state: State, entry: dict) -> dict:
    user = state.users.get(entry["user_id"], {})
    out = {"id": entry["user_id"]}
    for key in WIRE_FIELDS:
        out[key] = user.get(key)
    out["custom_name"] = entry.get("custom_name")
    return out


def _find(mine: list[dict], user_id: str) -> dict:
    for entry in mine:
        if entry["user_id"] == user_id:
            return entry
    raise ApiError(404, "CONTACT_NOT_FOUND", "Contact not found")


async def list_contacts(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    mine = data(state).get(request["user_id"], [])
    return json_response([_wire(state, e) for e in mine])


async def add_contact(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    uid = body.get("user_id")
    if not isinstance(uid, str) or not uid:
        raise ApiError(400, "INVALID_FIELD", '"user_id" is required')
    name = _name(body)
    if uid == request["user_id"]:
        raise ApiError(400, "INVALID_FIELD", "You cannot add yourself")
    if state.live_user(uid) is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    mine = data(state).setdefault(request["user_id"], [])
    for entry in mine:
        if entry["user_id"] == uid:
            entry["custom_name"] = name
            return json_response(_wire(state, entry))
    entry = {"user_id": uid, "custom_name": name}
    mine.insert(0, entry)
    return json_response(_wire(state, entry))


async def rename_contact(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    entry = _find(data(state).get(request["user_id"], []), request.match_info["id"])
    body = await json_object(request)
    entry["custom_name"] = _name(body)
    return json_response(_wire(state, entry))


async def delete_contact(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    mine = data(state).get(request["user_id"], [])
    entry = _find(mine, request.match_info["id"])
    mine.remove(entry)
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/api/contacts", list_contacts)
    r.add_post("/api/contacts", add_contact)
    r.add_patch("/api/contacts/{id}", rename_contact)
    r.add_delete("/api/contacts/{id}", delete_contact)


# ----- control API -----

async def control_contacts(request: web.Request) -> web.Response:
    """{"user_id", "contacts"?: [{"user_id", "custom_name"?}]} -> {"contacts": [...]}:
    replaces the user's list when "contacts" is given (in that order, users need
    not exist), then answers it. Entries are kept as given, repeated ids included."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    uid = body.get("user_id")
    if not isinstance(uid, str):
        raise ApiError(400, "INVALID_FIELD", '"user_id" is required')
    if "contacts" in body:
        given = body["contacts"]
        if not isinstance(given, list):
            raise ApiError(400, "INVALID_FIELD", '"contacts" must be a list')
        entries = []
        for item in given:
            if not isinstance(item, dict) or not isinstance(item.get("user_id"), str):
                raise ApiError(400, "INVALID_FIELD", 'every contact needs a "user_id"')
            name = item.get("custom_name")
            if name is not None and not isinstance(name, str):
                raise ApiError(400, "INVALID_FIELD", '"custom_name" must be a string')
            entries.append({"user_id": item["user_id"], "custom_name": name})
        data(state)[uid] = entries
    return json_response({"contacts": [dict(e) for e in data(state).get(uid, [])]})


def setup_control(app: web.Application) -> None:
    app.router.add_route("*", "/control/contacts", control_contacts)
