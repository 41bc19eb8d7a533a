"""ICE servers for voice calls: GET /api/turn answers {"ice_servers": [...]}.

The list is whatever the control call /control/turn last set ({"ice_servers":
any JSON value}, kept as given so that tests can serve odd lists); it is []
after a reset. Call signalling itself is relayed by the socket (messaging.py).
"""
from __future__ import annotations

from aiohttp import web

from .errors import ApiError, json_response
from .state import State


def _servers(state: State):
    return getattr(state, "turn_servers", [])


def reset(state: State) -> None:
    state.turn_servers = []  # type: ignore[attr-defined]


async def get_turn(request: web.Request) -> web.Response:
    return json_response({"ice_servers": _servers(request.app["state"])})


async def control_turn(request: web.Request) -> web.Response:
    """{"ice_servers": value} sets the list; without a body it is read back."""
    from .control import _body
    state: State = request.app["state"]
    body = await _body(request)
    if "ice_servers" in body:
        state.turn_servers = body["ice_servers"]  # type: ignore[attr-defined]
    elif body:
        raise ApiError(400, "INVALID_FIELD", '"ice_servers" is required')
    return json_response({"ice_servers": _servers(state)})


def setup(app: web.Application) -> None:
    app.router.add_get("/api/turn", get_turn)


def setup_control(app: web.Application) -> None:
    app.router.add_route("*", "/control/turn", control_turn)
