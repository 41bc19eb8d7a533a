"""Chat folders per user: GET/POST /api/folders, PATCH/DELETE /api/folders/{id},
POST /api/folders/reorder.

A folder: "id", "user_id", "title", "icon"?, "position", the five rule switches,
"created_at", "updated_at" and the three chat id lists. Create answers 201, delete
204, the others 200. Reorder gives the listed folders the positions of their index;
folders it does not name follow them in their old order.
"""
from __future__ import annotations

import uuid

from aiohttp import web

from .errors import ApiError, json_object, json_response
from .state import State, iso_now

SWITCHES = ("include_private", "include_groups", "exclude_muted", "exclude_read", "exclude_archived")
LISTS = ("included_chat_ids", "excluded_chat_ids", "pinned_chat_ids")


def data(state: State) -> dict[str, list[dict]]:
    """User id -> that user's folders."""
    found = getattr(state, "folder_data", None)
    if found is None:
        found = {}
        state.folder_data = found  # type: ignore[attr-defined]
    return found


def reset(state: State) -> None:
    state.folder_data = {}  # type: ignore[attr-defined]


def _sorted(folders: list[dict]) -> list[dict]:
    return sorted(folders, key=lambda f: f["position"])


def _apply(folder: dict, body: dict, *, creating: bool) -> None:
    if creating or "title" in body:
        title = body.get("title")
        if not isinstance(title, str) or not title.strip():
            raise ApiError(400, "INVALID_FIELD", '"title" must be a non-empty string')
    if "icon" in body and body["icon"] is not None and not isinstance(body["icon"], str):
        raise ApiError(400, "INVALID_FIELD", '"icon" must be a string')
    if "position" in body and (isinstance(body["position"], bool) or not isinstance(body["position"], int)):
        raise ApiError(400, "INVALID_FIELD", '"position" must be an integer')
    for key in SWITCHES:
        if key in body and not isinstance(body[key], bool):
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a boolean')
    for key in LISTS:
        if key in body and (not isinstance(body[key], list)
                            or not all(isinstance(x, str) for x in body[key])):
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a list of chat ids')
    for key in ("title", "icon", "position", *SWITCHES):
        if key in body:
            folder[key] = body[key]
    for key in LISTS:
        if key in body:
            folder[key] = list(dict.fromkeys(body[key]))
    folder["updated_at"] = iso_now()


def _wire(folder: dict) -> dict:
    return {k: v for k, v in folder.items() if v is not None}


def _find(state: State, user_id: str, folder_id: str) -> dict:
    for folder in data(state).get(user_id, []):
        if folder["id"] == folder_id:
            return folder
    raise ApiError(404, "FOLDER_NOT_FOUND", "Folder not found")


async def list_folders(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    mine = data(state).get(request["user_id"], [])
    return json_response({"folders": [_wire(f) for f in _sorted(mine)]})


async def create_folder(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    mine = data(state).setdefault(request["user_id"], [])
    now = iso_now()
    folder = {"id": uuid.uuid4().hex, "user_id": request["user_id"], "title": "", "icon": None,
              "position": max((f["position"] for f in mine), default=-1) + 1,
              **{k: False for k in SWITCHES}, "created_at": now, "updated_at": now,
              **{k: [] for k in LISTS}}
    _apply(folder, body, creating=True)
    mine.append(folder)
    return json_response(_wire(folder), status=201)


async def update_folder(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    folder = _find(state, request["user_id"], request.match_info["id"])
    body = await json_object(request)
    _apply(folder, body, creating=False)
    return json_response(_wire(folder))


async def delete_folder(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    folder = _find(state, request["user_id"], request.match_info["id"])
    data(state)[request["user_id"]].remove(folder)
    return web.Response(status=204)


async def reorder_folders(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    body = await json_object(request)
    ids = body.get("ids")
    if not isinstance(ids, list) or not all(isinstance(x, str) for x in ids):
        raise ApiError(400, "INVALID_FIELD", '"ids" must be a list of folder ids')
    mine = _sorted(data(state).get(request["user_id"], []))
    by_id = {f["id"]: f for f in mine}
    placed: set[str] = set()
    for index, folder_id in enumerate(ids):
        folder = by_id.get(folder_id)
        if folder is not None and folder_id not in placed:
            folder["position"] = index
            placed.add(folder_id)
    following = len(ids)
    for folder in mine:
        if folder["id"] not in placed:
            folder["position"] = following
            following += 1
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/api/folders", list_folders)
    r.add_post("/api/folders", create_folder)
    r.add_post("/api/folders/reorder", reorder_folders)
    r.add_patch("/api/folders/{id}", update_folder)
    r.add_delete("/api/folders/{id}", delete_folder)


# ----- control API -----

async def control_folders(request: web.Request) -> web.Response:
    """{"user_id"} -> {"folders": [...]} in position order."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    uid = body.get("user_id")
    if not isinstance(uid, str):
        raise ApiError(400, "INVALID_FIELD", '"user_id" is required')
    return json_response({"folders": [_wire(f) for f in _sorted(data(state).get(uid, []))]})


def setup_control(app: web.Application) -> None:
    app.router.add_route("*", "/control/folders", control_folders)
