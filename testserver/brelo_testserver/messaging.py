"""Messages over the chat socket, scheduled messages, call signalling and the
chat operation routes.

Socket frames handled here (registered on the hub):
- "send_message": stored once per (user, "client_id") and acknowledged to the
  sending socket with "message_sent" (the client id echoed, the stored
  message); a repeated client id is acknowledged again with the message
  stored the first time. "new_message" goes to the other members and to the
  sender's other sockets; "delivery" comes back to the sender for every other
  member who has a socket open.
- "edit_message", "delete_message" -> "message_edited" / "message_deleted" to
  every member; "pin_message" -> "message_pinned" (scope "me": only to that
  user); "typing" and "read_receipt" to every other socket of the members.
- The call frames are relayed to the other members as the events the callee
  sees: "call_invite" -> "call_incoming", "call_answer" -> "call_answered",
  "call_decline" -> "call_declined", "call_hangup" -> "call_ended",
  "call_renegotiate" and "call_ice" as they are.

REST: POST /api/chats (create; "GROUPS_RESTRICTED" while groups are refused),
POST /api/chats/{id}/leave, POST and DELETE .../archive, .../mute, .../pin,
PATCH /api/chats/{id}, POST .../avatar (multipart), POST .../scheduled (201;
delivered at "send_at", which must be a whole-second UTC time ending in "Z").

Controls (under /control/messaging/): acknowledgements withheld and released,
group creation refused, the stored sends, the scheduled messages (and
delivering one now: POST /control/messaging/scheduled/deliver {"id"}), and sockets
dropped at random every few hundred "send_message" frames.
"""
from __future__ import annotations

import asyncio
import datetime
import random
import re
import uuid
from dataclasses import dataclass, field

from aiohttp import web

from . import chats, hub as hub_module, upload
from .errors import ApiError, json_object, json_response
from .state import State, iso_now

MEDIA_NUMBERS = ("size", "width", "height", "duration")
MEDIA_TEXTS = ("thumb_url", "name")
DURATION_RE = re.compile(r"^(\d{1,6})([smhdw])$")
DURATION_UNITS = {"s": 1, "m": 60, "h": 3600, "d": 86400, "w": 604800}
FOREVER = "9999-12-31T23:59:59.000Z"


@dataclass
class SendRecord:
    user_id: str
    client_id: str
    chat_id: str
    message_id: int
    frames: int = 1     # "send_message" frames received with this client id
    acks: int = 0       # "message_sent" frames written for it

    def to_json(self) -> dict:
        return {"user_id": self.user_id, "client_id": self.client_id, "chat_id": self.chat_id,
                "message_id": self.message_id, "frames": self.frames, "acks": self.acks}


@dataclass
class Chaos:
    """Drops a user's socket (no close frame) after a random number of its
    "send_message" frames, at a random point: before the message is stored,
    after it is stored but before the acknowledgement, or after it."""
    low: int
    high: int
    rng: random.Random
    left: int = 0
    drops: int = 0
    max_drops: int | None = None
    phases: list[str] = field(default_factory=list)

    def arm(self) -> None:
        self.left = self.rng.randint(self.low, self.high)


@dataclass
class MessagingData:
    sends: dict[tuple[str, str], SendRecord] = field(default_factory=dict)
    withhold_acks: bool = False
    withheld: list[tuple[int, str, dict]] = field(default_factory=list)  # conn id, user id, frame
    groups_restricted: bool = False
    scheduled: dict[str, dict] = field(default_factory=dict)
    timers: dict[str, asyncio.TimerHandle] = field(default_factory=dict)
    chaos: dict[str, Chaos] = field(default_factory=dict)

    # The timers belong to this run's event loop: a saved state keeps the
    # scheduled messages, and the next run arms them again (`arm_scheduled`).
    def __getstate__(self) -> dict:
        kept = dict(self.__dict__)
        kept["timers"] = {}
        return kept

    def __setstate__(self, kept: dict) -> None:
        self.__dict__.update(kept)
        self.timers = {}


def data(state: State) -> MessagingData:
    found = getattr(state, "messaging_data", None)
    if found is None:
        found = MessagingData()
        state.messaging_data = found  # type: ignore[attr-defined]
    return found


def reset(state: State) -> None:
    old = getattr(state, "messaging_data", None)
    if old is not None:
        for handle in old.timers.values():
            handle.cancel()
    state.messaging_data = MessagingData()  # type: ignore[attr-defined]


# ----- checks -----

def _frame_str(frame: dict, key: str, *, required: bool = True, allow_empty: bool = False) -> str | None:
    value = frame.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str) or (not allow_empty and not value):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a non-empty string')
    return value


def _frame_int(frame: dict, key: str, *, required: bool = True) -> int | None:
    value = frame.get(key)
    if value is None and not required:
        return None
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be an integer')
    return value


def _frame_bool(frame: dict, key: str) -> bool:
    value = frame.get(key)
    if value is None:
        return False
    if not isinstance(value, bool):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a boolean')
    return value


def _media(frame: dict) -> list[dict]:
    media = frame.get("media")
    if media is None:
        return []
    if not isinstance(media, list):
        raise ApiError(400, "INVALID_FIELD", '"media" must be a list')
    out = []
    for item in media:
        if not isinstance(item, dict) or not isinstance(item.get("url"), str) \
                or not isinstance(item.get("type"), str):
            raise ApiError(400, "INVALID_MEDIA", 'every media object needs "url" and "type" strings')
        clean = {"url": item["url"], "type": item["type"]}
        for key in MEDIA_TEXTS:
            if item.get(key) is not None:
                if not isinstance(item[key], str):
                    raise ApiError(400, "INVALID_MEDIA", f'"{key}" must be a string')
                clean[key] = item[key]
        for key in MEDIA_NUMBERS:
            if item.get(key) is not None:
                if isinstance(item[key], bool) or not isinstance(item[key], (int, float)):
                    raise ApiError(400, "INVALID_MEDIA", f'"{key}" must be a number')
                clean[key] = item[key]
        out.append(clean)
    return out


def _member_chat(state: State, chat_id: str | None, user_id: str) -> dict:
    d = chats.data(state)
    chat = d.chats.get(chat_id or "")
    if chat is None or d.member(chat["id"], user_id) is None:
        raise ApiError(404, "CHAT_NOT_FOUND", "Chat not found")
    return chat


def _message(state: State, chat_id: str, message_id: int) -> dict:
    msg = chats.data(state).find_message(chat_id, message_id)
    if msg is None:
        raise ApiError(404, "MESSAGE_NOT_FOUND", "Message not found")
    return msg


# ----- sending -----

async def _acknowledge(hub: hub_module.Hub, conn: hub_module.Connection, record: SendRecord,
                       wire: dict) -> None:
    m = data(hub.state)
    frame = {"type": "message_sent", "client_id": record.client_id, "message": wire}
    if m.withhold_acks:
        m.withheld.append((conn.id, conn.user_id, frame))
        return
    if await hub.send(conn, frame):
        record.acks += 1


async def _drop(hub: hub_module.Hub, conn: hub_module.Connection, chaos: Chaos, phase: str) -> None:
    chaos.drops += 1
    chaos.phases.append(phase)
    chaos.arm()
    await hub.close(conn, drop=True)


def _chaos_phase(m: MessagingData, user_id: str) -> tuple[Chaos | None, str | None]:
    chaos = m.chaos.get(user_id)
    if chaos is None or (chaos.max_drops is not None and chaos.drops >= chaos.max_drops):
        return None, None
    chaos.left -= 1
    if chaos.left > 0:
        return chaos, None
    return chaos, chaos.rng.choice(("before_store", "after_store", "after_ack"))


async def on_send_message(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    m = data(state)
    d = chats.data(state)
    chat_id = _frame_str(frame, "chat_id")
    client_id = _frame_str(frame, "client_id")
    chat = _member_chat(state, chat_id, conn.user_id)
    chaos, phase = _chaos_phase(m, conn.user_id)
    if phase == "before_store":
        await _drop(hub, conn, chaos, phase)
        return

    key = (conn.user_id, client_id)
    record = m.sends.get(key)
    if record is not None:
        # The same send again: acknowledged with what was stored the first time.
        record.frames += 1
        msg = d.find_message(record.chat_id, record.message_id)
        if msg is not None:
            await _acknowledge(hub, conn, record, chats.render_message(state, msg))
        if phase is not None:
            await _drop(hub, conn, chaos, phase)
        return

    text = _frame_str(frame, "text", required=False, allow_empty=True)
    media = _media(frame)
    reply_to = _frame_int(frame, "reply_to_message_id", required=False)
    silent = _frame_bool(frame, "silent")
    forwarded_name = _frame_str(frame, "forwarded_from_name", required=False, allow_empty=True)
    forwarded_id = _frame_str(frame, "forwarded_from_id", required=False, allow_empty=True)
    if not text and not media:
        raise ApiError(400, "EMPTY_MESSAGE", "A message needs a text or media")

    msg = d.add_message(chat["id"], conn.user_id, text=text or None, media=media,
                        reply_to_message_id=reply_to, forwarded_from_name=forwarded_name or None)
    if forwarded_id:
        msg["forwarded_from_id"] = forwarded_id
    record = SendRecord(conn.user_id, client_id, chat["id"], msg["id"])
    m.sends[key] = record
    wire = chats.render_message(state, msg)

    if phase == "after_store":
        await _drop(hub, conn, chaos, phase)
    else:
        await _acknowledge(hub, conn, record, wire)

    event: dict = {"type": "new_message", "message": wire}
    if "sender" in wire:
        event["sender"] = wire["sender"]
    if silent:
        event["silent"] = True
    others = [uid for uid in d.member_ids(chat["id"]) if uid != conn.user_id]
    await hub.send_to_users(others, event)
    await hub.send_to_user(conn.user_id, event, exclude=conn)
    for uid in others:
        if hub.user_connections(uid):
            member = d.member(chat["id"], uid)
            if member is not None:
                member["last_delivered_id"] = max(member.get("last_delivered_id") or 0, msg["id"])
            await hub.send_to_user(conn.user_id, {"type": "delivery", "chat_id": chat["id"],
                                                 "user_id": uid, "message_id": msg["id"]})
    if phase == "after_ack":
        await _drop(hub, conn, chaos, phase)


# ----- other message frames -----

async def on_edit_message(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
    msg = _message(state, chat["id"], _frame_int(frame, "message_id"))
    text = _frame_str(frame, "text", allow_empty=True)
    if msg.get("sender_id") != conn.user_id:
        raise ApiError(403, "FORBIDDEN", "Only the sender may edit a message")
    if msg.get("deleted_at"):
        raise ApiError(400, "MESSAGE_DELETED", "The message is deleted")
    msg["text"] = text
    msg["edited_at"] = iso_now()
    await hub.send_to_users(chats.data(state).member_ids(chat["id"]), {
        "type": "message_edited", "chat_id": chat["id"], "message_id": msg["id"], "text": text,
        "edited_at": msg["edited_at"]})


async def on_delete_message(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    d = chats.data(state)
    chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
    msg = _message(state, chat["id"], _frame_int(frame, "message_id"))
    me = d.member(chat["id"], conn.user_id) or {}
    if msg.get("sender_id") != conn.user_id and me.get("role") != "admin":
        raise ApiError(403, "FORBIDDEN", "Only the sender or an admin may delete a message")
    msg["deleted_at"] = msg.get("deleted_at") or iso_now()
    await hub.send_to_users(d.member_ids(chat["id"]), {
        "type": "message_deleted", "chat_id": chat["id"], "message_id": msg["id"]})


async def on_pin_message(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    d = chats.data(state)
    chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
    if "message_id" not in frame:
        raise ApiError(400, "INVALID_FIELD", '"message_id" is required (null removes the pin)')
    mid = _frame_int(frame, "message_id", required=False)
    if mid is not None:
        _message(state, chat["id"], mid)
    scope = frame.get("scope", "all")
    if scope not in ("me", "all"):
        raise ApiError(400, "INVALID_FIELD", '"scope" must be "me" or "all"')
    event = {"type": "message_pinned", "chat_id": chat["id"], "message_id": mid, "scope": scope}
    if scope == "me":
        d.member(chat["id"], conn.user_id)["my_pinned_message_id"] = mid
        await hub.send_to_user(conn.user_id, event)
    else:
        chat["pinned_message_id"] = mid
        await hub.send_to_users(d.member_ids(chat["id"]), event)


async def on_typing(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
    await hub.send_to_users(chats.data(state).member_ids(chat["id"]),
                            {"type": "typing", "chat_id": chat["id"], "user_id": conn.user_id},
                            exclude=conn)


async def on_read_receipt(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
    state = hub.state
    d = chats.data(state)
    chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
    mid = _frame_int(frame, "message_id")
    member = d.member(chat["id"], conn.user_id)
    member["last_read_id"] = max(member.get("last_read_id") or 0, mid)
    await hub.send_to_users(d.member_ids(chat["id"]),
                            {"type": "read_receipt", "chat_id": chat["id"], "user_id": conn.user_id,
                             "message_id": mid}, exclude=conn)


# ----- call signalling -----

def _relay(event_type: str, keys: tuple[str, ...], optional: tuple[str, ...] = ()):
    async def handler(hub: hub_module.Hub, conn: hub_module.Connection, frame: dict) -> None:
        state = hub.state
        call_id = _frame_str(frame, "call_id")
        chat = _member_chat(state, _frame_str(frame, "chat_id"), conn.user_id)
        event: dict = {"type": event_type, "call_id": call_id, "chat_id": chat["id"]}
        for key in keys:
            if key not in frame:
                raise ApiError(400, "INVALID_FIELD", f'"{key}" is required')
            event[key] = frame[key]
        for key in optional:
            if frame.get(key) is not None:
                event[key] = frame[key]
        if event_type == "call_incoming":
            event["from_user_id"] = conn.user_id
            event["from_name"] = chats._name(state.users.get(conn.user_id))  # noqa: SLF001
        others = [uid for uid in chats.data(state).member_ids(chat["id"]) if uid != conn.user_id]
        await hub.send_to_users(others, event)
    return handler


# ----- scheduled messages -----

_WHOLE_SECOND_UTC = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z")


def _parse_time(text: str) -> datetime.datetime:
    if not _WHOLE_SECOND_UTC.fullmatch(text):
        raise ApiError(400, "INVALID_FIELD", '"send_at" must be a whole-second UTC time ending in "Z"')
    try:
        when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        raise ApiError(400, "INVALID_FIELD", '"send_at" must be an ISO 8601 time')
    if when.tzinfo is None:
        raise ApiError(400, "INVALID_FIELD", '"send_at" must name its time zone')
    return when


async def _deliver_scheduled(state: State, item_id: str) -> None:
    state.mark_changed()
    m = data(state)
    m.timers.pop(item_id, None)
    item = m.scheduled.get(item_id)
    if item is None or item.get("delivered"):
        return
    d = chats.data(state)
    if item["chat_id"] not in d.chats:
        return
    msg = d.add_message(item["chat_id"], item["sender_id"], text=item.get("text"),
                        reply_to_message_id=item.get("reply_to_message_id"))
    item["delivered"] = True
    item["message_id"] = msg["id"]
    wire = chats.render_message(state, msg)
    event: dict = {"type": "new_message", "message": wire}
    if "sender" in wire:
        event["sender"] = wire["sender"]
    if item.get("silent"):
        event["silent"] = True
    await hub_module.of(state).send_to_users(d.member_ids(item["chat_id"]), event)


async def schedule_message(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    chat = _member_chat(state, request.match_info["id"], request["user_id"])
    body = await json_object(request)
    send_at = _frame_str(body, "send_at")
    when = _parse_time(send_at)
    client_id = _frame_str(body, "client_id")
    text = _frame_str(body, "text", required=False, allow_empty=True)
    reply_to = _frame_int(body, "reply_to_message_id", required=False)
    silent = _frame_bool(body, "silent")
    item = {"id": uuid.uuid4().hex, "chat_id": chat["id"], "sender_id": request["user_id"],
            "send_at": send_at, "client_id": client_id, "text": text or None,
            "reply_to_message_id": reply_to, "silent": silent, "delivered": False}
    data(state).scheduled[item["id"]] = item
    _arm(state, item)
    return json_response({k: v for k, v in item.items() if v is not None}, status=201)


def _start_delivery(state: State, item_id: str) -> None:
    asyncio.ensure_future(_deliver_scheduled(state, item_id))


def _arm(state: State, item: dict) -> None:
    when = _parse_time(item["send_at"])
    delay = max(0.0, (when - datetime.datetime.now(datetime.timezone.utc)).total_seconds())
    m = data(state)
    old = m.timers.pop(item["id"], None)
    if old is not None:
        old.cancel()
    m.timers[item["id"]] = asyncio.get_running_loop().call_later(delay, _start_delivery, state, item["id"])


def arm_scheduled(state: State) -> int:
    """Arms a timer for every scheduled message not yet delivered that has none
    (those a restored state brought); one whose time has passed goes out at
    once. How many were armed."""
    m = data(state)
    armed = 0
    for item in list(m.scheduled.values()):
        if not item.get("delivered") and item["id"] not in m.timers:
            _arm(state, item)
            armed += 1
    return armed


# ----- chat operations -----

def _private_between(d: chats.ChatData, a: str, b: str) -> dict | None:
    for chat in d.chats_of(a):
        if chat["type"] == "private" and sorted(d.member_ids(chat["id"])) == sorted([a, b]):
            return chat
    return None


async def create_chat(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    me = request["user_id"]
    body = await json_object(request)
    kind = body.get("type")
    members = body.get("member_ids")
    if not isinstance(members, list) or not all(isinstance(x, str) and x for x in members):
        raise ApiError(400, "INVALID_FIELD", '"member_ids" must be a list of user ids')
    for uid in members:
        if state.live_user(uid) is None:
            raise ApiError(404, "USER_NOT_FOUND", "User not found")
    d = chats.data(state)
    if kind == "private":
        if len(members) != 1 or members[0] == me:
            raise ApiError(400, "INVALID_FIELD", "A private chat has exactly one other member")
        existing = _private_between(d, me, members[0])
        if existing is not None:
            return json_response(chats.render_chat(state, existing, me))
        chat = d.add_chat("private", [me, members[0]])
    elif kind == "group":
        if data(state).groups_restricted:
            raise ApiError(403, "GROUPS_RESTRICTED", "You may not create groups")
        title = body.get("title")
        if not isinstance(title, str) or not title.strip():
            raise ApiError(400, "INVALID_FIELD", '"title" must be a non-empty string')
        chat = d.add_chat("group", [me] + [uid for uid in members if uid != me], title=title,
                          admins=[me])
    else:
        raise ApiError(400, "INVALID_FIELD", '"type" must be "private" or "group"')
    hub = hub_module.of(state)
    for uid in d.member_ids(chat["id"]):
        if uid != me:
            await hub.send_to_user(uid, {"type": "chat_created",
                                         "chat": chats.render_chat(state, chat, uid)})
    return json_response(chats.render_chat(state, chat, me), status=201)


def _own_member(request: web.Request) -> tuple[State, dict, dict]:
    state: State = request.app["state"]
    chat = _member_chat(state, request.match_info["id"], request["user_id"])
    return state, chat, chats.data(state).member(chat["id"], request["user_id"])


async def leave_chat(request: web.Request) -> web.Response:
    state, chat, _ = _own_member(request)
    d = chats.data(state)
    receivers = d.member_ids(chat["id"])
    del d.members[chat["id"]][request["user_id"]]
    await hub_module.of(state).send_to_users(
        receivers, {"type": "member_removed", "chat_id": chat["id"], "user_id": request["user_id"]})
    return json_response({"ok": True})


async def archive_chat(request: web.Request) -> web.Response:
    _, _, member = _own_member(request)
    if request.method == "DELETE":
        member["archived_at"] = None
        return json_response({"ok": True})
    member["archived_at"] = iso_now()
    member["pinned_at"] = None
    return json_response({"archived_at": member["archived_at"]})


def _muted_until(duration: object) -> str:
    if duration in ("forever", "permanent"):
        return FOREVER
    match = DURATION_RE.match(duration) if isinstance(duration, str) else None
    if not match:
        raise ApiError(400, "INVALID_DURATION", '"duration" must look like "8h", "1d" or "forever"')
    seconds = int(match.group(1)) * DURATION_UNITS[match.group(2)]
    until = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return until.strftime("%Y-%m-%dT%H:%M:%S.") + f"{until.microsecond // 1000:03d}Z"


async def mute_chat(request: web.Request) -> web.Response:
    _, _, member = _own_member(request)
    if request.method == "DELETE":
        member["muted_until"] = None
        return json_response({"ok": True})
    body = await json_object(request)
    member["muted_until"] = _muted_until(body.get("duration"))
    return json_response({"muted_until": member["muted_until"]})


async def pin_chat(request: web.Request) -> web.Response:
    _, _, member = _own_member(request)
    if request.method == "DELETE":
        member["pinned_at"] = None
        return json_response({"ok": True})
    member["pinned_at"] = iso_now()
    return json_response({"pinned_at": member["pinned_at"]})


def _need_group(chat: dict) -> None:
    if chat["type"] != "group":
        raise ApiError(400, "NOT_A_GROUP", "Only a group has a title and a picture")


async def _chat_updated(state: State, chat: dict) -> None:
    await hub_module.of(state).send_to_users(chats.data(state).member_ids(chat["id"]), {
        "type": "chat_updated", "chat_id": chat["id"], "title": chat.get("title"),
        "avatar_url": chat.get("avatar_url")})


async def update_chat(request: web.Request) -> web.Response:
    state, chat, _ = _own_member(request)
    body = await json_object(request)
    _need_group(chat)
    if "title" in body:
        title = body["title"]
        if not isinstance(title, str) or not title.strip():
            raise ApiError(400, "INVALID_FIELD", '"title" must be a non-empty string')
    if "avatar_url" in body and body["avatar_url"] is not None \
            and not isinstance(body["avatar_url"], str):
        raise ApiError(400, "INVALID_FIELD", '"avatar_url" must be a string or null')
    for key in ("title", "avatar_url"):
        if key in body:
            chat[key] = body[key]
    await _chat_updated(state, chat)
    return json_response(chats.render_chat(state, chat, request["user_id"]))


async def chat_avatar(request: web.Request) -> web.Response:
    state, chat, _ = _own_member(request)
    _need_group(chat)
    parts = upload.parse_multipart(request.headers.get("Content-Type", ""), await request.read())
    if len(parts) != 1:
        raise ApiError(400, "INVALID_MULTIPART", "Expected exactly one part")
    headers, payload = parts[0]
    disp, params = upload._header_params(headers.get("content-disposition", ""))  # noqa: SLF001
    if disp != "form-data" or params.get("name") != "file":
        raise ApiError(400, "INVALID_MULTIPART", 'The part must be form-data named "file"')
    mime = headers.get("content-type", "").lower()
    if not mime.startswith("image/"):
        raise ApiError(400, "INVALID_FILE_TYPE", "The group picture must be an image")
    if not payload:
        raise ApiError(400, "EMPTY_FILE", "The group picture is empty")
    stored = upload.store_file(state, payload, mime)
    chat["avatar_url"] = state.media_url(stored.path)
    await _chat_updated(state, chat)
    return json_response({"avatar_url": chat["avatar_url"]})


async def _arm_restored(app: web.Application) -> None:
    arm_scheduled(app["state"])


def setup(app: web.Application) -> None:
    app.on_startup.append(_arm_restored)
    r = app.router
    r.add_post("/api/chats", create_chat)
    r.add_patch("/api/chats/{id}", update_chat)
    r.add_post("/api/chats/{id}/leave", leave_chat)
    r.add_route("POST", "/api/chats/{id}/archive", archive_chat)
    r.add_route("DELETE", "/api/chats/{id}/archive", archive_chat)
    r.add_route("POST", "/api/chats/{id}/mute", mute_chat)
    r.add_route("DELETE", "/api/chats/{id}/mute", mute_chat)
    r.add_route("POST", "/api/chats/{id}/pin", pin_chat)
    r.add_route("DELETE", "/api/chats/{id}/pin", pin_chat)
    r.add_post("/api/chats/{id}/avatar", chat_avatar)
    r.add_post("/api/chats/{id}/scheduled", schedule_message)

    hub_module.register("send_message", on_send_message)
    hub_module.register("edit_message", on_edit_message)
    hub_module.register("delete_message", on_delete_message)
    hub_module.register("pin_message", on_pin_message)
    hub_module.register("typing", on_typing)
    hub_module.register("read_receipt", on_read_receipt)
    hub_module.register("call_invite", _relay("call_incoming", ("sdp",), ("video",)))
    hub_module.register("call_answer", _relay("call_answered", ("sdp",)))
    hub_module.register("call_decline", _relay("call_declined", ()))
    hub_module.register("call_hangup", _relay("call_ended", ()))
    hub_module.register("call_renegotiate", _relay("call_renegotiate", ("sdp",)))
    hub_module.register("call_ice", _relay("call_ice", ("candidate",), ("sdp_mid", "sdp_mline_index")))


# ----- control API -----

async def control_acks(request: web.Request) -> web.Response:
    """{"withhold": bool} -> {"withhold", "withheld"}: while withheld, acknowledgements
    are kept back (the messages are stored and fanned out as usual)."""
    from .control import _body
    m = data(request.app["state"])
    body = await _body(request)
    if "withhold" in body:
        if not isinstance(body["withhold"], bool):
            raise ApiError(400, "INVALID_FIELD", '"withhold" must be a boolean')
        m.withhold_acks = body["withhold"]
    return json_response({"withhold": m.withhold_acks, "withheld": len(m.withheld)})


async def control_release_acks(request: web.Request) -> web.Response:
    """{"drop"?} -> {"released"}: sends the kept acknowledgements to the socket that sent
    each message (or the user's open sockets when that one has closed); with "drop" they
    are forgotten instead. Withholding stays as it was."""
    from .control import _body
    state: State = request.app["state"]
    m = data(state)
    hub = hub_module.of(state)
    body = await _body(request)
    held = m.withheld
    m.withheld = []
    released = 0
    if body.get("drop") not in (True, "1", "true"):
        for conn_id, user_id, frame in held:
            conn = hub.connections.get(conn_id)
            targets = [conn] if conn is not None and conn.open else hub.user_connections(user_id)
            sent = 0
            for target in targets:
                sent += 1 if await hub.send(target, frame) else 0
            if sent:
                record = m.sends.get((user_id, frame["client_id"]))
                if record is not None:
                    record.acks += 1
                released += 1
    return json_response({"released": released})


async def control_groups(request: web.Request) -> web.Response:
    """{"restricted": bool} -> {"restricted"}: group creation answers 403 GROUPS_RESTRICTED."""
    from .control import _body
    m = data(request.app["state"])
    body = await _body(request)
    if "restricted" in body:
        if not isinstance(body["restricted"], bool):
            raise ApiError(400, "INVALID_FIELD", '"restricted" must be a boolean')
        m.groups_restricted = body["restricted"]
    return json_response({"restricted": m.groups_restricted})


async def control_sends(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"sends": [{"user_id","client_id","chat_id","message_id","frames","acks"}]}
    in the order they were stored."""
    from .control import _body
    m = data(request.app["state"])
    body = await _body(request)
    uid = body.get("user_id")
    return json_response({"sends": [r.to_json() for r in m.sends.values()
                                    if uid is None or r.user_id == uid]})


async def control_scheduled(request: web.Request) -> web.Response:
    m = data(request.app["state"])
    return json_response({"scheduled": list(m.scheduled.values())})


async def control_deliver_scheduled(request: web.Request) -> web.Response:
    """{"id"} -> {"delivered", "message_id"}: delivers a scheduled message now."""
    from .control import _body
    state = request.app["state"]
    m = data(state)
    body = await _body(request)
    item = m.scheduled.get(body.get("id")) if isinstance(body.get("id"), str) else None
    if item is None:
        raise ApiError(404, "NOT_FOUND", "no such scheduled message")
    timer = m.timers.pop(item["id"], None)
    if timer is not None:
        timer.cancel()
    await _deliver_scheduled(state, item["id"])
    return json_response({"delivered": bool(item.get("delivered")), "message_id": item.get("message_id")})


async def control_chaos(request: web.Request) -> web.Response:
    """{"user_id", "min_frames", "max_frames", "seed"?, "max_drops"?} starts dropping that
    user's sockets after a random count of its "send_message" frames; {"user_id", "off": true}
    stops it. -> {"drops", "phases"}."""
    from .control import _body, _int
    m = data(request.app["state"])
    body = await _body(request)
    uid = body.get("user_id")
    if not isinstance(uid, str):
        raise ApiError(400, "INVALID_FIELD", '"user_id" is required')
    if body.get("off") in (True, "1", "true"):
        chaos = m.chaos.pop(uid, None)
    elif "min_frames" in body:
        low, high = _int(body, "min_frames"), _int(body, "max_frames")
        if not 1 <= low <= high:
            raise ApiError(400, "INVALID_FIELD", "need 1 <= min_frames <= max_frames")
        max_drops = _int(body, "max_drops") if "max_drops" in body else None
        chaos = Chaos(low, high, random.Random(_int(body, "seed", 1)), max_drops=max_drops)
        chaos.arm()
        m.chaos[uid] = chaos
    else:
        chaos = m.chaos.get(uid)
    return json_response({"drops": chaos.drops if chaos else 0,
                          "phases": list(chaos.phases) if chaos else []})


def setup_control(app: web.Application) -> None:
    r = app.router
    r.add_post("/control/messaging/acks", control_acks)
    r.add_post("/control/messaging/acks/release", control_release_acks)
    r.add_post("/control/messaging/groups", control_groups)
    r.add_route("*", "/control/messaging/sends", control_sends)
    r.add_route("*", "/control/messaging/scheduled", control_scheduled)
    r.add_post("/control/messaging/scheduled/deliver", control_deliver_scheduled)
    r.add_post("/control/messaging/chaos", control_chaos)
