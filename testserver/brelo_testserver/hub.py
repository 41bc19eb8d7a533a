"""The chat socket: wss "/ws" on the service's TLS port.

A client opens it with its access token as the only subprotocol (echoed back;
a missing, bad or expired token is refused with 401 before the upgrade). A
user may hold several sockets; "online" goes to the user's chat peers when the
first one opens and when the last one closes. Every frame received is recorded
for the tests; "ping" is answered with "pong".

When the service stops, every socket is closed first with 1001 ("going away"),
as a service that goes down does, and upgrades still held are refused (503).

A test may hold the upgrades of a user (or of everyone): such a request waits
after its token check, before the service answers 101, until it is released,
so the client's socket stays in its handshake while the rest goes on. It may
also refuse them: such a request is answered 503 after its token check, while
the REST routes go on answering, until the upgrades are accepted again.

Frame routing is a registry: another module adds a handler for a frame type
with `register(type, handler)`, where handler is
`async def handler(hub: Hub, conn: Connection, frame: dict) -> None`.
Handlers reach the other sockets through the Hub (`send_to_user`,
`send_to_users`, `send`) and the chat data through `chats.data(hub.state)`.
"""
from __future__ import annotations

import asyncio
import base64
import itertools
import json
import logging
import time
from dataclasses import dataclass, field
from typing import Any, Awaitable, Callable

from aiohttp import WSMsgType, web

from . import auth
from .errors import ApiError, json_response
from .state import State, iso_now

log = logging.getLogger("brelo.testserver.hub")

Handler = Callable[["Hub", "Connection", dict], Awaitable[None]]

_HANDLERS: dict[str, Handler] = {}


def register(frame_type: str, handler: Handler) -> None:
    """Routes incoming frames of one "type" to handler (a later registration replaces)."""
    _HANDLERS[frame_type] = handler


def handlers() -> dict[str, Handler]:
    return dict(_HANDLERS)


_conn_ids = itertools.count(1)
_wait_ids = itertools.count(1)


@dataclass
class Connection:
    id: int
    user_id: str
    ws: web.WebSocketResponse
    request: web.Request
    protocol: str
    opened_at: float = field(default_factory=time.time)
    closed_at: float | None = None
    close_code: int | None = None   # the code the client's close frame carried, if any
    closing: asyncio.Future | None = None  # a close the service started

    @property
    def open(self) -> bool:
        return self.closed_at is None and not self.ws.closed

    def to_json(self) -> dict:
        return {"id": self.id, "user_id": self.user_id, "opened_at": self.opened_at,
                "closed_at": self.closed_at, "open": self.open, "close_code": self.close_code}


class Hub:
    def __init__(self, state: State) -> None:
        self.state = state
        self.stopping = False   # the service is going away: no new sockets
        self.clear()

    def clear(self) -> None:
        self.connections: dict[int, Connection] = {}      # live ones
        self.history: list[Connection] = []               # every socket opened, oldest first
        self.frames: list[dict] = []                       # every frame received
        self.pings: dict[str, int] = {}                    # user id -> pings received
        self.held_users: set[str] = set()                  # whose upgrades wait
        self.hold_everyone = False
        self.waiting: dict[int, tuple[str, asyncio.Future]] = {}  # upgrades held now
        self.refused_users: set[str] = set()               # whose upgrades get 503
        self.refuse_everyone = False
        self.refused = 0                                   # upgrades refused so far

    # ----- refused upgrades -----
    def refuses(self, user_id: str) -> bool:
        return self.refuse_everyone or user_id in self.refused_users

    # ----- held upgrades -----
    def holds(self, user_id: str) -> bool:
        return self.hold_everyone or user_id in self.held_users

    def release(self, user_id: str | None) -> int:
        """Ends the hold of one user (of everyone and every user when None) and
        lets their waiting upgrades go on; how many went on."""
        if user_id is None:
            self.hold_everyone = False
            self.held_users.clear()
        else:
            self.held_users.discard(user_id)
        released = 0
        for key, (uid, waiter) in list(self.waiting.items()):
            if (user_id is None or uid == user_id) and not self.holds(uid):
                self.waiting.pop(key, None)
                if not waiter.done():
                    waiter.set_result(None)
                released += 1
        return released

    async def _wait_while_held(self, user_id: str) -> None:
        if not self.holds(user_id):
            return
        waiter = asyncio.get_running_loop().create_future()
        key = next(_wait_ids)
        self.waiting[key] = (user_id, waiter)
        try:
            await waiter
        finally:
            self.waiting.pop(key, None)

    # ----- sockets of a user -----
    def user_connections(self, user_id: str) -> list[Connection]:
        return [c for c in self.connections.values() if c.user_id == user_id and c.open]

    def online_users(self) -> set[str]:
        return {c.user_id for c in self.connections.values() if c.open}

    # ----- sending -----
    async def send(self, conn: Connection, frame: Any) -> bool:
        """One JSON text frame (any JSON value) to one socket."""
        return await self.send_text(conn, json.dumps(frame, ensure_ascii=False, separators=(",", ":")))

    async def send_text(self, conn: Connection, text: str) -> bool:
        if not conn.open:
            return False
        try:
            await conn.ws.send_str(text)
            return True
        except (ConnectionResetError, RuntimeError):
            return False

    async def send_bytes(self, conn: Connection, data: bytes) -> bool:
        if not conn.open:
            return False
        try:
            await conn.ws.send_bytes(data)
            return True
        except (ConnectionResetError, RuntimeError):
            return False

    async def send_to_user(self, user_id: str, frame: Any, *, exclude: Connection | None = None) -> int:
        """To every open socket of the user (but `exclude`); how many got it."""
        sent = 0
        for conn in self.user_connections(user_id):
            if conn is not exclude and await self.send(conn, frame):
                sent += 1
        return sent

    async def send_to_users(self, user_ids, frame: Any, *, exclude: Connection | None = None) -> int:
        sent = 0
        for uid in dict.fromkeys(user_ids):
            sent += await self.send_to_user(uid, frame, exclude=exclude)
        return sent

    # ----- closing -----
    async def close(self, conn: Connection, code: int = 1000, drop: bool = False) -> None:
        """With a close frame of the given code, or, with drop, without any (the TCP
        connection is cut, as a network loss would)."""
        if drop:
            transport = conn.request.transport
            if transport is not None:
                transport.abort()
            return
        if conn.closing is None:
            # The socket's own task must not end (and close with 1000) before
            # this close frame is out: it waits for this future.
            conn.closing = asyncio.ensure_future(conn.ws.close(code=code))
        try:
            await asyncio.shield(conn.closing)
        except (ConnectionResetError, RuntimeError):
            pass

    async def close_all(self, code: int = 1001, wait: float | None = None) -> None:
        """Closes every socket at once; with `wait`, waits at most that many seconds
        for the clients' answering close frames (each socket ends by itself later)."""
        closes = [asyncio.ensure_future(self.close(conn, code))
                  for conn in list(self.connections.values())]
        if closes:
            await asyncio.wait(closes, timeout=wait)

    async def go_away(self, wait: float) -> None:
        """The service is stopping: upgrades held now are refused, none is
        accepted any more, and every socket gets a close frame 1001."""
        self.stopping = True
        self.release(None)
        await self.close_all(1001, wait)

    # ----- presence -----
    async def _presence(self, user_id: str, online: bool) -> None:
        from . import chats  # the chat data decides who sees whom
        user = self.state.users.get(user_id)
        frame: dict = {"type": "online", "user_id": user_id, "is_online": online}
        if user is not None:
            self.state.mark_changed()
            user["is_online"] = online
            if not online:
                user["last_seen_at"] = iso_now()
                frame["last_seen_at"] = user["last_seen_at"]
        await self.send_to_users(chats.peers_of(self.state, user_id), frame)

    # ----- one socket's life -----
    async def serve(self, request: web.Request) -> web.StreamResponse:
        offered = [p.strip() for p in request.headers.get("Sec-WebSocket-Protocol", "").split(",")
                   if p.strip()]
        if len(offered) != 1:
            raise ApiError(401, "UNAUTHORIZED", "The access token must be the only subprotocol")
        token = offered[0]
        user_id = auth.check_access_token(self.state, token)
        if user_id is None:
            raise ApiError(401, "UNAUTHORIZED", "Invalid or expired access token")
        if self.refuses(user_id):
            self.refused += 1
            raise ApiError(503, "UPGRADE_REFUSED", "The chat socket is not available")
        await self._wait_while_held(user_id)
        if self.stopping:
            raise ApiError(503, "SERVICE_STOPPING", "The service is stopping")
        ws = web.WebSocketResponse(protocols=(token,), autoping=True, heartbeat=None)
        await ws.prepare(request)
        conn = Connection(id=next(_conn_ids), user_id=user_id, ws=ws, request=request,
                          protocol=ws.ws_protocol or "")
        first = not self.user_connections(user_id)
        self.connections[conn.id] = conn
        self.history.append(conn)
        if first:
            await self._presence(user_id, True)
        try:
            async for msg in ws:
                if msg.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                    self.state.mark_changed()
                if msg.type == WSMsgType.TEXT:
                    await self._received(conn, msg.data, None)
                elif msg.type == WSMsgType.BINARY:
                    await self._received(conn, None, msg.data)
                elif msg.type == WSMsgType.ERROR:
                    break
        finally:
            if conn.closing is not None:
                try:
                    await asyncio.shield(conn.closing)
                except (ConnectionResetError, RuntimeError):
                    pass
            conn.closed_at = time.time()
            conn.close_code = ws.close_code
            self.connections.pop(conn.id, None)
            if self.state.users.get(user_id) is not None and not self.user_connections(user_id):
                await self._presence(user_id, False)
        return ws

    async def _received(self, conn: Connection, text: str | None, data: bytes | None) -> None:
        record: dict = {"conn_id": conn.id, "user_id": conn.user_id, "time": time.time()}
        frame = None
        if text is not None:
            record["kind"] = "text"
            record["text"] = text
            try:
                frame = json.loads(text)
            except ValueError:
                frame = None
        else:
            record["kind"] = "binary"
            record["data_b64"] = base64.b64encode(data or b"").decode("ascii")
        if isinstance(frame, dict):
            record["frame"] = frame
            if isinstance(frame.get("type"), str):
                record["type"] = frame["type"]
        self.frames.append(record)
        if not isinstance(frame, dict) or not isinstance(frame.get("type"), str):
            return
        kind = frame["type"]
        if kind == "ping":
            self.pings[conn.user_id] = self.pings.get(conn.user_id, 0) + 1
            await self.send(conn, {"type": "pong"})
            return
        handler = _HANDLERS.get(kind)
        if handler is None:
            return
        try:
            await handler(self, conn, frame)
        except ApiError as e:
            await self.send(conn, {"type": "error", "code": e.code, "message": e.message})
        except asyncio.CancelledError:
            raise
        except Exception:  # noqa: BLE001 - a faulty frame must not end the socket
            log.exception("Frame handler %s failed", kind)
            await self.send(conn, {"type": "error", "code": "INTERNAL", "message": "Internal error"})


def of(state: State) -> Hub:
    """The state's hub (made on first use; lives as long as the state)."""
    hub = getattr(state, "hub", None)
    if hub is None:
        hub = Hub(state)
        state.hub = hub  # type: ignore[attr-defined]
    return hub


async def reset(state: State) -> None:
    """Lets held upgrades go on, closes every socket (1000) and forgets frames,
    pings, holds and history.

    A normal close (1000) asks a client to stay closed: a client left over
    from one test does not come back into the next one's journal."""
    hub = of(state)
    hub.release(None)
    await hub.close_all(1000)
    hub.clear()


async def go_away(state: State, wait: float) -> None:
    """Closes every socket with 1001 as the service stops (see Hub.go_away)."""
    await of(state).go_away(wait)


async def ws_route(request: web.Request) -> web.StreamResponse:
    return await of(request.app["state"]).serve(request)


def setup(app: web.Application) -> None:
    app.router.add_get("/ws", ws_route)


# ----- control API -----

def _user_filter(body: dict) -> str | None:
    uid = body.get("user_id")
    if uid is not None and not isinstance(uid, str):
        raise ApiError(400, "INVALID_FIELD", '"user_id" must be a string')
    return uid


def _targets(hub: Hub, body: dict) -> list[Connection]:
    conn_id = body.get("conn_id")
    if conn_id is not None:
        try:
            conn_id = int(conn_id)
        except (TypeError, ValueError):
            raise ApiError(400, "INVALID_FIELD", '"conn_id" must be an integer')
        conn = hub.connections.get(conn_id)
        return [conn] if conn is not None and conn.open else []
    uid = _user_filter(body)
    if uid is None:
        raise ApiError(400, "INVALID_FIELD", '"user_id" or "conn_id" is required')
    return hub.user_connections(uid)


async def control_push(request: web.Request) -> web.Response:
    """{"user_id" | "conn_id", and one of "frame" (any JSON), "text" (sent as it
    stands), "text_size" (one JSON text frame of exactly that many bytes),
    "binary_b64" (a binary message)} -> {"sent"}."""
    from .control import _body
    hub = of(request.app["state"])
    body = await _body(request)
    padding = ""
    if "text_size" in body:
        size = body["text_size"]
        if not isinstance(size, int) or isinstance(size, bool) or size < 32:
            raise ApiError(400, "INVALID_FIELD", '"text_size" must be a byte count of at least 32')
        head = '{"type":"padding","pad":"'
        padding = head + "x" * (size - len(head) - 2) + '"}'
    sent = 0
    for conn in _targets(hub, body):
        if "text_size" in body:
            ok = await hub.send_text(conn, padding)
        elif "text" in body:
            if not isinstance(body["text"], str):
                raise ApiError(400, "INVALID_FIELD", '"text" must be a string')
            ok = await hub.send_text(conn, body["text"])
        elif "binary_b64" in body:
            try:
                data = base64.b64decode(body["binary_b64"], validate=True)
            except (ValueError, TypeError):
                raise ApiError(400, "INVALID_FIELD", '"binary_b64" must be base64')
            ok = await hub.send_bytes(conn, data)
        elif "frame" in body:
            ok = await hub.send(conn, body["frame"])
        else:
            raise ApiError(400, "INVALID_FIELD", 'one of "frame", "text", "binary_b64" is required')
        sent += 1 if ok else 0
    return json_response({"sent": sent})


async def control_close(request: web.Request) -> web.Response:
    """{"user_id" | "conn_id", "code"? (default 1000), "drop"? (no close frame)} -> {"closed"}."""
    from .control import _body, _int
    hub = of(request.app["state"])
    body = await _body(request)
    code = _int(body, "code", 1000)
    drop = body.get("drop") in (True, "1", "true")
    targets = _targets(hub, body)
    for conn in targets:
        await hub.close(conn, code, drop)
    return json_response({"closed": len(targets)})


async def control_connections(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"open": [...], "opened": [...every socket ever opened...]}."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    history = [c for c in hub.history if uid is None or c.user_id == uid]
    return json_response({"open": [c.to_json() for c in history if c.open],
                          "opened": [c.to_json() for c in history]})


async def control_pings(request: web.Request) -> web.Response:
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    count = hub.pings.get(uid, 0) if uid is not None else sum(hub.pings.values())
    return json_response({"count": count})


async def control_frames(request: web.Request) -> web.Response:
    """{"user_id"?, "type"?} -> {"frames": [{"conn_id","user_id","time","kind","text"|"data_b64",
    "frame"?,"type"?}]}, oldest first."""
    from .control import _body
    hub = of(request.app["state"])
    body = await _body(request)
    uid = _user_filter(body)
    kind = body.get("type")
    frames = [f for f in hub.frames
              if (uid is None or f["user_id"] == uid) and (kind is None or f.get("type") == kind)]
    return json_response({"frames": frames})


async def control_clear_frames(request: web.Request) -> web.Response:
    hub = of(request.app["state"])
    hub.frames.clear()
    hub.pings.clear()
    return json_response({"ok": True})


async def control_hold(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"users", "everyone"}: from now on that user's upgrades
    (everyone's without "user_id") wait before the 101 until released."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    if uid is None:
        hub.hold_everyone = True
    else:
        hub.held_users.add(uid)
    return json_response({"users": sorted(hub.held_users), "everyone": hub.hold_everyone})


async def control_release(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"released"}: ends that user's hold (every hold without
    "user_id"); their waiting upgrades go on."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    return json_response({"released": hub.release(uid)})


async def control_held(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"waiting"}: upgrades waiting now (that user's, or all)."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    waiting = [u for u, _ in hub.waiting.values() if uid is None or u == uid]
    return json_response({"waiting": len(waiting)})


async def control_refuse(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"users", "everyone"}: from now on that user's upgrades
    (everyone's without "user_id") are answered 503 after the token check."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    if uid is None:
        hub.refuse_everyone = True
    else:
        hub.refused_users.add(uid)
    return json_response({"users": sorted(hub.refused_users), "everyone": hub.refuse_everyone})


async def control_accept(request: web.Request) -> web.Response:
    """{"user_id"?} -> {"refused"}: upgrades of that user (of everyone, and every
    refusal, without "user_id") are answered again; how many were refused so far."""
    from .control import _body
    hub = of(request.app["state"])
    uid = _user_filter(await _body(request))
    if uid is None:
        hub.refuse_everyone = False
        hub.refused_users.clear()
    else:
        hub.refused_users.discard(uid)
    return json_response({"refused": hub.refused})


def setup_control(app: web.Application) -> None:
    r = app.router
    r.add_post("/control/ws/refuse", control_refuse)
    r.add_post("/control/ws/accept", control_accept)
    r.add_post("/control/ws/hold", control_hold)
    r.add_post("/control/ws/release", control_release)
    r.add_route("*", "/control/ws/held", control_held)
    r.add_post("/control/ws/push", control_push)
    r.add_post("/control/ws/close", control_close)
    r.add_route("*", "/control/ws/connections", control_connections)
    r.add_route("*", "/control/ws/pings", control_pings)
    r.add_route("*", "/control/ws/frames", control_frames)
    r.add_post("/control/ws/frames/clear", control_clear_frames)
