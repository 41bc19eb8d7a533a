"""Chats, members and messages: the data, the REST routes that read them, the
member routes, and the controls that seed them.

The data lives beside the State (`data(state)`); every chat row is rendered per
viewer (unread count, read position, pin/archive/mute times, the peer of a
one-to-one chat). Message ids count up across all chats, so a chat's
"message_seq" is the highest id of its messages.

For other modules: `data(state)` gives the ChatData with `add_chat`,
`add_member`, `add_message`, `member_ids`, `member`; `render_chat(state, chat,
viewer)` and `render_message(state, msg)` give the wire forms; `peers_of` the
users who share a chat with someone.
"""
from __future__ import annotations

import uuid
from dataclasses import dataclass, field

from aiohttp import web

from . import hub as hub_module
from .errors import ApiError, json_object, json_response
from .state import State, iso_now

PAGE_MAX = 100
ROLES = ("admin", "member")
MEMBER_FIELDS = ("last_read_id", "last_delivered_id", "pinned_at", "archived_at", "muted_until",
                 "my_pinned_message_id", "role", "joined_at")


@dataclass
class ChatData:
    chats: dict[str, dict] = field(default_factory=dict)            # id -> chat
    members: dict[str, dict[str, dict]] = field(default_factory=dict)  # chat id -> user id -> member
    messages: dict[str, list[dict]] = field(default_factory=dict)   # chat id -> messages, ascending id
    next_message_id: int = 1

    # ----- chats and members -----
    def add_chat(self, kind: str, member_ids: list[str], title: str | None = None,
                 chat_id: str | None = None, created_at: str | None = None,
                 avatar_url: str | None = None, admins: list[str] | None = None) -> dict:
        cid = chat_id or uuid.uuid4().hex
        if cid in self.chats:
            raise ApiError(400, "INVALID_FIELD", f"chat {cid} exists")
        chat = {"id": cid, "type": kind, "title": title, "avatar_url": avatar_url,
                "created_at": created_at or iso_now(), "pinned_message_id": None}
        self.chats[cid] = chat
        self.members[cid] = {}
        self.messages[cid] = []
        for i, uid in enumerate(member_ids):
            role = "admin" if (admins is not None and uid in admins) or (admins is None and i == 0
                                                                          and kind == "group") \
                else "member"
            self.add_member(cid, uid, role)
        return chat

    def add_member(self, chat_id: str, user_id: str, role: str = "member") -> dict:
        members = self.members[chat_id]
        if user_id in members:
            return members[user_id]
        member = {"user_id": user_id, "role": role, "joined_at": iso_now(), "last_read_id": 0,
                  "last_delivered_id": 0, "pinned_at": None, "archived_at": None,
                  "muted_until": None, "my_pinned_message_id": None}
        members[user_id] = member
        return member

    def member(self, chat_id: str, user_id: str) -> dict | None:
        return self.members.get(chat_id, {}).get(user_id)

    def member_ids(self, chat_id: str) -> list[str]:
        return list(self.members.get(chat_id, {}).keys())

    def chats_of(self, user_id: str) -> list[dict]:
        return [c for cid, c in self.chats.items() if user_id in self.members.get(cid, {})]

    # ----- messages -----
    def add_message(self, chat_id: str, sender_id: str | None, text: str | None = None,
                    media: list | None = None, reply_to_message_id: int | None = None,
                    forwarded_from_name: str | None = None, created_at: str | None = None,
                    message_id: int | None = None, edited_at: str | None = None,
                    deleted_at: str | None = None) -> dict:
        if chat_id not in self.chats:
            raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
        mid = message_id if message_id is not None else self.next_message_id
        self.next_message_id = max(self.next_message_id, mid + 1)
        msg = {"id": mid, "chat_id": chat_id, "sender_id": sender_id, "text": text,
               "media": list(media or []), "reply_to_message_id": reply_to_message_id,
               "forwarded_from_name": forwarded_from_name, "edited_at": edited_at, "deleted_at": deleted_at,
               "created_at": created_at or iso_now()}
        if reply_to_message_id is not None:
            quoted = self.find_message(chat_id, reply_to_message_id)
            if quoted is not None:
                msg["reply_to"] = {"id": quoted["id"], "text": quoted.get("text")}
        lst = self.messages[chat_id]
        lst.append(msg)
        lst.sort(key=lambda m: m["id"])
        sender = self.member(chat_id, sender_id) if sender_id else None
        if sender is not None:
            sender["last_read_id"] = max(sender["last_read_id"], mid)
            sender["last_delivered_id"] = max(sender["last_delivered_id"], mid)
        return msg

    def find_message(self, chat_id: str, message_id: int) -> dict | None:
        for m in self.messages.get(chat_id, []):
            if m["id"] == message_id:
                return m
        return None

    def message_seq(self, chat_id: str) -> int:
        lst = self.messages.get(chat_id) or []
        return lst[-1]["id"] if lst else 0


def data(state: State) -> ChatData:
    """The state's chat data (made on first use)."""
    found = getattr(state, "chat_data", None)
    if found is None:
        found = ChatData()
        state.chat_data = found  # type: ignore[attr-defined]
    return found


def reset(state: State) -> None:
    state.chat_data = ChatData()  # type: ignore[attr-defined]


def peers_of(state: State, user_id: str) -> list[str]:
    """Every other user who shares a chat with the user."""
    d = data(state)
    out: dict[str, None] = {}
    for chat in d.chats_of(user_id):
        for uid in d.member_ids(chat["id"]):
            if uid != user_id:
                out[uid] = None
    return list(out)


# ----- wire forms -----

def _name(user: dict | None) -> str:
    if not user:
        return "User"
    if user.get("username"):
        return user["username"]
    joined = " ".join(x for x in (user.get("first_name"), user.get("last_name")) if x).strip()
    return joined or "User"


def _drop_none(d: dict) -> dict:
    return {k: v for k, v in d.items() if v is not None}


def render_message(state: State, msg: dict) -> dict:
    out = _drop_none(dict(msg))
    out["media"] = list(msg.get("media") or [])
    sender = state.users.get(msg.get("sender_id") or "")
    if sender is not None:
        out["sender"] = _drop_none({k: sender.get(k) for k in
                                    ("username", "first_name", "last_name", "avatar_url")})
    quoted = out.get("reply_to")
    if isinstance(quoted, dict):
        # A reply names the quoted message's sender.
        quoted = dict(quoted)
        original = data(state).find_message(msg.get("chat_id"), quoted.get("id"))
        author = state.users.get((original or {}).get("sender_id") or "")
        if author is not None:
            quoted["sender_name"] = _name(author)
        # A message deleted for everyone leaves no text in the replies to it.
        if (original or {}).get("deleted_at"):
            quoted.pop("text", None)
        out["reply_to"] = quoted
    # Deleted for everyone: the message itself keeps no text either.
    if msg.get("deleted_at"):
        out["deleted"] = True
        out.pop("text", None)
    return out


def _preview(msg: dict) -> str:
    if msg.get("deleted_at"):
        return "Message deleted"
    if msg.get("text"):
        return msg["text"]
    media = msg.get("media") or []
    if media:
        first = media[0]
        return first.get("name") or first.get("type") or "File"
    return ""


def render_chat(state: State, chat: dict, viewer_id: str) -> dict:
    d = data(state)
    cid = chat["id"]
    me = d.member(cid, viewer_id) or {}
    msgs = d.messages.get(cid) or []
    live = [m for m in msgs if not m.get("deleted_at")]
    last = live[-1] if live else None
    read = me.get("last_read_id", 0)
    unread = sum(1 for m in live if m["id"] > read and m.get("sender_id") != viewer_id)
    row = {
        "id": cid, "type": chat["type"], "title": chat.get("title"),
        "avatar_url": chat.get("avatar_url"), "message_seq": d.message_seq(cid),
        "pinned_message_id": chat.get("pinned_message_id"),
        "my_pinned_message_id": me.get("my_pinned_message_id"),
        "last_message_at": last["created_at"] if last else None,
        "last_message_preview": _preview(last) if last else None,
        "last_message_sender_name": _name(state.users.get(last.get("sender_id") or "")) if last else None,
        "created_at": chat["created_at"], "unread_count": unread,
        "muted_until": me.get("muted_until"), "pinned_at": me.get("pinned_at"),
        "archived_at": me.get("archived_at"), "last_read_id": read,
    }
    if chat["type"] == "private":
        others = [uid for uid in d.member_ids(cid) if uid != viewer_id]
        if others:
            peer_id = others[0]
            peer = state.users.get(peer_id) or {"id": peer_id}
            pm = d.member(cid, peer_id) or {}
            row["other_user"] = _drop_none({
                "id": peer_id, "username": peer.get("username"), "first_name": peer.get("first_name"),
                "last_name": peer.get("last_name"), "avatar_url": peer.get("avatar_url"),
                "last_seen_at": peer.get("last_seen_at"), "last_seen_approx": peer.get("last_seen_approx"),
                "is_online": bool(hub_module.of(state).user_connections(peer_id)) or bool(peer.get("is_online")),
                "last_read_id": pm.get("last_read_id", 0),
                "last_delivered_id": pm.get("last_delivered_id", 0),
            })
    return _drop_none(row)


def render_member(state: State, member: dict) -> dict:
    user = state.users.get(member["user_id"]) or {}
    return _drop_none({
        "user_id": member["user_id"], "username": user.get("username"),
        "first_name": user.get("first_name"), "last_name": user.get("last_name"),
        "avatar_url": user.get("avatar_url"), "role": member["role"],
        "is_online": bool(hub_module.of(state).user_connections(member["user_id"])),
        "last_read_id": member.get("last_read_id"), "joined_at": member.get("joined_at"),
    })


def _activity_key(row: dict) -> str:
    return row.get("last_message_at") or row.get("created_at") or ""


# ----- REST routes -----

def _chat_for(request: web.Request) -> tuple[State, ChatData, dict]:
    state: State = request.app["state"]
    d = data(state)
    chat = d.chats.get(request.match_info["id"])
    if chat is None or d.member(chat["id"], request["user_id"]) is None:
        raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
    return state, d, chat


def _query_int(request: web.Request, key: str) -> int | None:
    raw = request.query.get(key)
    if raw is None:
        return None
    try:
        return int(raw)
    except ValueError:
        raise ApiError(400, "INVALID_QUERY", f'"{key}" must be an integer')


async def list_chats(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    viewer = request["user_id"]
    archived_only = request.query.get("archived") == "true"
    rows = [render_chat(state, c, viewer) for c in data(state).chats_of(viewer)]
    if archived_only:
        rows = [r for r in rows if r.get("archived_at")]
    rows.sort(key=_activity_key, reverse=True)
    return json_response(rows)


async def list_messages(request: web.Request) -> web.Response:
    state, d, chat = _chat_for(request)
    limit = _query_int(request, "limit")
    limit = 50 if limit is None else max(1, min(limit, PAGE_MAX))
    before = _query_int(request, "before")
    after = _query_int(request, "after")
    msgs = d.messages.get(chat["id"]) or []
    if before is not None:
        msgs = [m for m in msgs if m["id"] < before]
    if after is not None:
        msgs = [m for m in msgs if m["id"] > after]
    # after alone pages forward (the oldest newer ones); otherwise the newest
    page = msgs[:limit] if after is not None and before is None else msgs[-limit:]
    return json_response([render_message(state, m) for m in page])


async def list_members(request: web.Request) -> web.Response:
    state, d, chat = _chat_for(request)
    return json_response([render_member(state, m) for m in d.members[chat["id"]].values()])


def _need_admin(d: ChatData, chat: dict, user_id: str) -> None:
    if chat["type"] != "group":
        raise ApiError(400, "NOT_A_GROUP", "Only groups have members to manage")
    me = d.member(chat["id"], user_id)
    if me is None or me["role"] != "admin":
        raise ApiError(403, "FORBIDDEN", "Only admins may do this")


async def add_member(request: web.Request) -> web.Response:
    state, d, chat = _chat_for(request)
    body = await json_object(request)
    uid = body.get("user_id")
    if not isinstance(uid, str) or not uid:
        raise ApiError(400, "INVALID_FIELD", '"user_id" must be a non-empty string')
    _need_admin(d, chat, request["user_id"])
    if state.live_user(uid) is None:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    if d.member(chat["id"], uid) is not None:
        raise ApiError(409, "ALREADY_MEMBER", "Already a member")
    d.add_member(chat["id"], uid)
    await hub_module.of(state).send_to_users(
        d.member_ids(chat["id"]), {"type": "member_added", "chat_id": chat["id"], "user_id": uid})
    return json_response({"ok": True})


async def remove_member(request: web.Request) -> web.Response:
    state, d, chat = _chat_for(request)
    uid = request.match_info["user_id"]
    if uid != request["user_id"]:
        _need_admin(d, chat, request["user_id"])
    if d.member(chat["id"], uid) is None:
        raise ApiError(404, "MEMBER_NOT_FOUND", "Not a member")
    receivers = d.member_ids(chat["id"])
    del d.members[chat["id"]][uid]
    await hub_module.of(state).send_to_users(
        receivers, {"type": "member_removed", "chat_id": chat["id"], "user_id": uid})
    return json_response({"ok": True})


async def set_role(request: web.Request) -> web.Response:
    state, d, chat = _chat_for(request)
    uid = request.match_info["user_id"]
    body = await json_object(request)
    role = body.get("role")
    if role not in ROLES:
        raise ApiError(400, "INVALID_ROLE", '"role" must be "admin" or "member"')
    _need_admin(d, chat, request["user_id"])
    member = d.member(chat["id"], uid)
    if member is None:
        raise ApiError(404, "MEMBER_NOT_FOUND", "Not a member")
    member["role"] = role
    await hub_module.of(state).send_to_users(
        d.member_ids(chat["id"]),
        {"type": "role_changed", "chat_id": chat["id"], "user_id": uid, "role": role})
    return json_response({"ok": True})


def setup(app: web.Application) -> None:
    r = app.router
    r.add_get("/api/chats", list_chats)
    r.add_get("/api/chats/{id}/messages", list_messages)
    r.add_get("/api/chats/{id}/members", list_members)
    r.add_post("/api/chats/{id}/members", add_member)
    r.add_patch("/api/chats/{id}/members/{user_id}", set_role)
    r.add_delete("/api/chats/{id}/members/{user_id}", remove_member)


# ----- control API -----

def _str_list(body: dict, key: str) -> list[str]:
    value = body.get(key, [])
    if not isinstance(value, list) or not all(isinstance(x, str) for x in value):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a list of strings')
    return value


def _opt_str(body: dict, key: str) -> str | None:
    value = body.get(key)
    if value is not None and not isinstance(value, str):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a string')
    return value


async def control_create_chat(request: web.Request) -> web.Response:
    """{"type" ("private", "group", "saved"), "member_ids", "title"?, "id"?, "created_at"?,
    "avatar_url"?, "admins"?} -> the chat with its "members"."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    kind = body.get("type", "private")
    if kind not in ("private", "group", "saved"):
        raise ApiError(400, "INVALID_FIELD", '"type" must be "private", "group" or "saved"')
    members = _str_list(body, "member_ids")
    for uid in members:
        if uid not in state.users:
            raise ApiError(404, "USER_NOT_FOUND", f"User {uid} not found")
    admins = _str_list(body, "admins") if "admins" in body else None
    d = data(state)
    chat = d.add_chat(kind, members, title=_opt_str(body, "title"), chat_id=_opt_str(body, "id"),
                      created_at=_opt_str(body, "created_at"), avatar_url=_opt_str(body, "avatar_url"),
                      admins=admins)
    return json_response({**chat, "members": list(d.members[chat["id"]].values())})


async def control_member(request: web.Request) -> web.Response:
    """{"chat_id", "user_id", and any of the member fields (null clears)} -> the member;
    adds the member when missing."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    d = data(state)
    cid, uid = body.get("chat_id"), body.get("user_id")
    if cid not in d.chats:
        raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
    if not isinstance(uid, str) or uid not in state.users:
        raise ApiError(404, "USER_NOT_FOUND", "User not found")
    member = d.add_member(cid, uid)
    for key in MEMBER_FIELDS:
        if key in body:
            member[key] = body[key]
    return json_response(member)


def _seed_message(state: State, d, cid: str, body: dict) -> dict:
    """One seeded message: "sender_id", "text"?, "media"?, "created_at"?, "id"?,
    "reply_to_message_id"?, "forwarded_from_name"?, "edited_at"?, "deleted_at"?."""
    media = body.get("media", [])
    if not isinstance(media, list):
        raise ApiError(400, "INVALID_FIELD", '"media" must be a list')
    mid = body.get("id")
    msg = d.add_message(cid, _opt_str(body, "sender_id"), text=_opt_str(body, "text"), media=media,
                        reply_to_message_id=body.get("reply_to_message_id"),
                        forwarded_from_name=_opt_str(body, "forwarded_from_name"),
                        created_at=_opt_str(body, "created_at"),
                        message_id=mid if isinstance(mid, int) else None,
                        edited_at=_opt_str(body, "edited_at"), deleted_at=_opt_str(body, "deleted_at"))
    return msg


async def control_messages(request: web.Request) -> web.Response:
    """{"chat_id", "messages": [seed as for /control/chats/message]} -> {"messages": [...]};
    stored in order, nothing pushed."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    d = data(state)
    cid = body.get("chat_id")
    if cid not in d.chats:
        raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
    seeds = body.get("messages")
    if not isinstance(seeds, list) or not all(isinstance(m, dict) for m in seeds):
        raise ApiError(400, "INVALID_FIELD", '"messages" must be a list of objects')
    return json_response({"messages": [render_message(state, _seed_message(state, d, cid, m)) for m in seeds]})


async def control_message(request: web.Request) -> web.Response:
    """{"chat_id", "sender_id", "text"?, "media"?, "created_at"?, "id"?, "reply_to_message_id"?,
    "deliver"? (push "new_message" to every member's sockets), "silent"?} -> the message."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    d = data(state)
    cid = body.get("chat_id")
    if cid not in d.chats:
        raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
    msg = _seed_message(state, d, cid, body)
    wire = render_message(state, msg)
    if body.get("deliver"):
        frame: dict = {"type": "new_message", "message": wire}
        if "sender" in wire:
            frame["sender"] = wire["sender"]
        if body.get("silent"):
            frame["silent"] = True
        await hub_module.of(state).send_to_users(d.member_ids(cid), frame)
    return json_response(wire)


async def control_chats(request: web.Request) -> web.Response:
    """{"viewer"?} -> {"chats": [chat with "members" and "messages"]} or, with a viewer, that
    user's rendered rows."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    d = data(state)
    viewer = body.get("viewer")
    if isinstance(viewer, str):
        return json_response({"chats": [render_chat(state, c, viewer) for c in d.chats_of(viewer)]})
    return json_response({"chats": [{**c, "members": list(d.members[c["id"]].values()),
                                     "messages": d.messages[c["id"]]} for c in d.chats.values()]})


def setup_control(app: web.Application) -> None:
    r = app.router
    r.add_post("/control/chats/create", control_create_chat)
    r.add_post("/control/chats/member", control_member)
    r.add_post("/control/chats/message", control_message)
    r.add_post("/control/chats/messages", control_messages)
    r.add_route("*", "/control/chats", control_chats)
