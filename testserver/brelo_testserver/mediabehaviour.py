"""How stored media files are answered: a test may ask for a chunked body (no
Content-Length), a Content-Length other than the body's size, a body cut short
(the connection closes after that many bytes), a throttled body or a stalled
one (that many bytes, then nothing while the connection stays open), or a
trickling one (one byte at a time, a fixed wait apart: it never stalls, yet
takes for ever).

Control: POST /control/media/behaviour {"path" (exact request path, or a prefix
ending "*"; both "/media/<path>" and a media-host "/<path>" match), "chunked"?,
"bytes_per_second"?, "announce_length"?, "send_bytes"?, "stall_after"?,
"trickle_ms"?, "times"? (requests it applies to; every one when absent)} -> {"ok", "rules"};
POST /control/media/behaviour/clear drops every rule (reset does too)."""
from __future__ import annotations

import asyncio
from dataclasses import dataclass

from aiohttp import web

from .errors import ApiError, json_response
from .state import State


@dataclass
class Behaviour:
    path: str
    chunked: bool = False
    bytes_per_second: int | None = None
    announce_length: int | None = None
    send_bytes: int | None = None
    stall_after: int | None = None
    trickle_ms: int | None = None
    times: int | None = None

    def matches(self, path: str) -> bool:
        if self.path.endswith("*"):
            return path.startswith(self.path[:-1])
        return path == self.path


def rules(state: State) -> list[Behaviour]:
    found = getattr(state, "media_behaviours", None)
    if found is None:
        found = []
        state.media_behaviours = found  # type: ignore[attr-defined]
    return found


def reset(state: State) -> None:
    state.media_behaviours = []  # type: ignore[attr-defined]


# How long a stalled answer holds its connection when the client never leaves.
STALL_LIMIT_SECONDS = 600.0


async def _hold(request: web.Request) -> None:
    """Sends nothing more until the client closes the connection (or the limit
    passes, when the service closes it)."""
    waited = 0.0
    while waited < STALL_LIMIT_SECONDS:
        transport = request.transport
        if transport is None or transport.is_closing():
            return
        await asyncio.sleep(0.05)
        waited += 0.05
    if request.transport is not None:
        request.transport.close()


def take(state: State, request_path: str, media_path: str) -> Behaviour | None:
    """The first rule for this request, one use consumed."""
    for rule in rules(state):
        if rule.matches(request_path) or rule.matches("/media/" + media_path):
            if rule.times is not None:
                rule.times -= 1
                if rule.times <= 0:
                    rules(state).remove(rule)
            return rule
    return None


async def respond(request: web.Request, rule: Behaviour, data: bytes, mime: str) -> web.StreamResponse:
    body = data if rule.send_bytes is None else data[:max(rule.send_bytes, 0)]
    if rule.stall_after is not None:
        body = body[:rule.stall_after]
    response = web.StreamResponse(status=200, headers={"Cache-Control": "no-store"})
    response.content_type = mime
    if rule.chunked:
        response.enable_chunked_encoding()
    else:
        response.content_length = rule.announce_length if rule.announce_length is not None else len(data)
    await response.prepare(request)
    rate = rule.bytes_per_second
    piece = max(1, rate // 10) if rate else 64 * 1024
    # A trickle: one byte, then the wait, for as long as the client stays.
    trickle = rule.trickle_ms is not None
    if trickle:
        piece = 1
    try:
        for start in range(0, len(body), piece):
            if trickle and (request.transport is None or request.transport.is_closing()):
                request["dropped"] = True
                return response
            await response.write(body[start:start + piece])
            if trickle:
                await asyncio.sleep(rule.trickle_ms / 1000)
            elif rate:
                await asyncio.sleep(piece / rate)
        if rule.stall_after is not None:
            await _hold(request)
            request["dropped"] = True
            return response
        announced = rule.announce_length if rule.announce_length is not None else len(data)
        if not rule.chunked and len(body) < announced:
            # Fewer bytes than announced: the connection ends mid-body.
            await asyncio.sleep(0.05)
            if request.transport is not None:
                request.transport.close()
            request["dropped"] = True
            return response
        await response.write_eof()
    except (ConnectionResetError, ConnectionError, RuntimeError):
        request["dropped"] = True
    return response


def _count(body: dict, key: str) -> int | None:
    value = body.get(key)
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a non-negative integer')
    return value


async def control_behaviour(request: web.Request) -> web.Response:
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    path = body.get("path")
    if not isinstance(path, str) or not path:
        raise ApiError(400, "INVALID_FIELD", '"path" is required')
    chunked = body.get("chunked", False)
    if not isinstance(chunked, bool):
        raise ApiError(400, "INVALID_FIELD", '"chunked" must be a boolean')
    rule = Behaviour(path=path, chunked=chunked, bytes_per_second=_count(body, "bytes_per_second") or None,
                     announce_length=_count(body, "announce_length"), send_bytes=_count(body, "send_bytes"),
                     stall_after=_count(body, "stall_after"), trickle_ms=_count(body, "trickle_ms"),
                     times=_count(body, "times"))
    if rule.times != 0:
        rules(state).append(rule)
    return json_response({"ok": True, "rules": len(rules(state))})


async def control_clear(request: web.Request) -> web.Response:
    reset(request.app["state"])
    return json_response({"ok": True, "rules": 0})


def setup_control(app: web.Application) -> None:
    app.router.add_post("/control/media/behaviour", control_behaviour)
    app.router.add_post("/control/media/behaviour/clear", control_clear)
