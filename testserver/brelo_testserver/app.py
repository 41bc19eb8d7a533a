"""The service's HTTPS application: middlewares (errors, journal, injected answers,
media-host addressing, Bearer check) and the routes of every module."""
from __future__ import annotations

import asyncio
import base64
import logging
import time
from typing import Awaitable, Callable

from aiohttp import web

from . import auth, calls, chats, contacts, folders, hub, messaging, settings, upload, users
from .errors import ApiError, error_response, json_response
from .state import State

log = logging.getLogger("brelo.testserver")

Handler = Callable[[web.Request], Awaitable[web.StreamResponse]]

# How long a stopping service waits for its clients, seconds: first for their
# answers to the sockets' close frames, then for the requests under way (held
# answers and stalled bodies included); whatever is left then is cut.
STOP_GRACE = 1.0


@web.middleware
async def errors_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    """Every failure answers the error body {"error": {"code", "message"}}."""
    try:
        return await handler(request)
    except ApiError as e:
        return error_response(e.status, e.code, e.message, e.headers)
    except web.HTTPException as e:
        if e.status < 400:
            raise
        headers = {"Allow": e.headers["Allow"]} if "Allow" in e.headers else None
        message = e.reason if e.status != 413 else "Request body too large"
        return error_response(e.status, None, message, headers)
    except asyncio.CancelledError:
        raise
    except Exception:  # noqa: BLE001 - the service must answer, and say why on stderr
        log.exception("Unhandled error in %s %s", request.method, request.path)
        return error_response(500, "INTERNAL", "Internal server error")


def _headers(request: web.Request) -> dict[str, str]:
    out: dict[str, str] = {}
    for name, value in request.headers.items():
        key = name.lower()
        out[key] = f"{out[key]}, {value}" if key in out else value
    return out


# Methods that never change the service's data.
READ_METHODS = frozenset({"GET", "HEAD", "OPTIONS"})


@web.middleware
async def changes_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    """Counts every writing request as a change of the state (kept by --state-file)."""
    try:
        return await handler(request)
    finally:
        if request.method not in READ_METHODS:
            request.app["state"].mark_changed()


@web.middleware
async def journal_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    state: State = request.app["state"]
    entry = {
        "method": request.method,
        "path": request.path,
        "raw_path": request.rel_url.raw_path,
        "query": request.rel_url.raw_query_string,
        "headers": _headers(request),
        "time": time.time(),
    }
    state.journal.append(entry)
    body = b""
    try:
        if request.can_read_body:
            body = await request.read()
    except web.HTTPRequestEntityTooLarge:
        entry["status"] = 413
        raise
    finally:
        entry["body_b64"] = base64.b64encode(body).decode("ascii")
        entry["body_size"] = len(body)
        try:
            entry["body_text"] = body.decode("utf-8")
        except UnicodeDecodeError:
            pass
    try:
        response = await handler(request)
    except ApiError as e:
        entry["status"] = e.status
        raise
    except web.HTTPException as e:
        entry["status"] = e.status
        raise
    entry["status"] = -1 if request.get("dropped") else response.status
    return response


@web.middleware
async def inject_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    state: State = request.app["state"]
    found = state.take_injection(request.method, request.path)
    if found is None:
        return await handler(request)
    inj, status = found
    if inj.delay_ms > 0:
        await asyncio.sleep(inj.delay_ms / 1000.0)
    if status == 0:
        response = await handler(request)
        if inj.hold:
            await state.hold_answer()
        return response
    if status < 0:
        # -1: close the connection without an answer (a transport failure for the client)
        request["dropped"] = True
        if request.transport is not None:
            request.transport.abort()
        return web.Response(status=500)
    if inj.hold:
        await state.hold_answer()
    if inj.body_size is not None:
        return await _filler_response(request, status, inj.body_size, inj.headers)
    if inj.raw_body is not None:
        response = web.Response(status=status, body=inj.raw_body.encode("utf-8"),
                                headers={"Content-Type": inj.content_type or "text/plain"})
    elif inj.body is not None:
        response = json_response(inj.body, status=status)
    else:
        response = error_response(status, inj.code, inj.message or f"Injected status {status}")
    for name, value in (inj.headers or {}).items():
        response.headers[name] = value
    return response


async def _filler_response(request: web.Request, status: int, size: int,
                           headers: dict[str, str] | None) -> web.StreamResponse:
    """An answer of `size` bytes of JSON-looking filler, written in 1 MiB pieces so
    that a huge answer costs the service no memory; a client that hangs up early
    ends it."""
    response = web.StreamResponse(status=status, headers=headers or {})
    response.content_type = "application/json"
    response.content_length = size
    await response.prepare(request)
    piece = b" " * (1024 * 1024)
    left = size
    try:
        while left > 0:
            chunk = piece if left >= len(piece) else piece[:left]
            await response.write(chunk)
            left -= len(chunk)
        await response.write_eof()
    except (ConnectionResetError, ConnectionError, RuntimeError):
        request["dropped"] = True
    return response


@web.middleware
async def media_host_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    """A request addressed to the media storage host itself (Host header) is served
    from the stored files, as the public object store would."""
    state: State = request.app["state"]
    host = (request.host or "").rsplit(":", 1)[0].lower()
    if host == state.media_host.lower() and request.method in ("GET", "HEAD"):
        return await upload.media_response(request, request.path.lstrip("/"))
    return await handler(request)


@web.middleware
async def auth_middleware(request: web.Request, handler: Handler) -> web.StreamResponse:
    if request.path.startswith("/api/") and request.path not in auth.PUBLIC_API_PATHS:
        request["user_id"] = auth.bearer_user(request)
    return await handler(request)


def create_app(state: State, say: Callable[[str], None]) -> web.Application:
    app = web.Application(
        client_max_size=upload.MAX_FILE_SIZE + 1024 * 1024,
        middlewares=[changes_middleware, errors_middleware, journal_middleware, inject_middleware,
                     media_host_middleware, auth_middleware],
    )
    app["state"] = state
    app["say"] = say
    auth.setup(app)
    users.setup(app)
    upload.setup(app)
    settings.setup(app)
    hub.setup(app)
    chats.setup(app)
    messaging.setup(app)
    folders.setup(app)
    contacts.setup(app)
    calls.setup(app)

    async def going_away(app: web.Application) -> None:
        # Runs once the listener is closed and before the connections are
        # ended: each socket is told the service goes away (1001), as a
        # service that goes down does, rather than being held until cut.
        await hub.go_away(app["state"], STOP_GRACE)
    app.on_shutdown.append(going_away)
    return app
