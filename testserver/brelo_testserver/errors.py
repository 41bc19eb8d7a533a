"""The service's error body, {"error": {"code", "message"}}, and JSON helpers."""
from __future__ import annotations

import json
from typing import Any

from aiohttp import web

STATUS_CODES = {
    400: ("BAD_REQUEST", "Bad request"),
    401: ("UNAUTHORIZED", "Not authenticated"),
    403: ("FORBIDDEN", "Forbidden"),
    404: ("NOT_FOUND", "Not found"),
    405: ("METHOD_NOT_ALLOWED", "Method not allowed"),
    409: ("CONFLICT", "Conflict"),
    413: ("TOO_LARGE", "Request body too large"),
    415: ("UNSUPPORTED_MEDIA_TYPE", "Unsupported media type"),
    422: ("UNPROCESSABLE", "Unprocessable request"),
    429: ("RATE_LIMITED", "Too many requests"),
    500: ("INTERNAL", "Internal server error"),
    502: ("BAD_GATEWAY", "Bad gateway"),
    503: ("UNAVAILABLE", "Service unavailable"),
    504: ("GATEWAY_TIMEOUT", "Gateway timeout"),
}

# Statuses whose answers carry no body by HTTP's rules.
NO_BODY_STATUSES = {204, 304}


class ApiError(Exception):
    """Raised by handlers; turned into the error body by the app's middleware."""

    def __init__(self, status: int, code: str | None = None, message: str | None = None,
                 headers: dict | None = None) -> None:
        default_code, default_message = STATUS_CODES.get(status, (f"HTTP_{status}", f"HTTP {status}"))
        self.status = status
        self.code = code or default_code
        self.message = message or default_message
        self.headers = headers or {}
        super().__init__(f"{status} {self.code}: {self.message}")


def json_response(data: Any, status: int = 200, headers: dict | None = None) -> web.Response:
    return web.Response(status=status, body=json.dumps(data, ensure_ascii=False).encode(),
                        content_type="application/json", headers=headers)


def error_response(status: int, code: str | None = None, message: str | None = None,
                   headers: dict | None = None) -> web.Response:
    if status in NO_BODY_STATUSES or status < 200:
        return web.Response(status=status, headers=headers)
    default_code, default_message = STATUS_CODES.get(status, (f"HTTP_{status}", f"HTTP {status}"))
    return json_response({"error": {"code": code or default_code,
                                    "message": message or default_message}},
                         status=status, headers=headers)


async def json_object(request: web.Request) -> dict:
    """The request body as a JSON object; anything else is a 400."""
    raw = await request.read()
    try:
        data = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ApiError(400, "INVALID_JSON", "Request body is not valid JSON")
    if not isinstance(data, dict):
        raise ApiError(400, "INVALID_JSON", "Request body must be a JSON object")
    return data


def need_str(body: dict, key: str, *, allow_empty: bool = False) -> str:
    value = body.get(key)
    if not isinstance(value, str) or (not allow_empty and not value):
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be a non-empty string'
                       if not allow_empty else f'"{key}" must be a string')
    return value


def need_int(body: dict, key: str, *, minimum: int | None = None) -> int:
    value = body.get(key)
    if isinstance(value, bool) or not isinstance(value, int):
        # 5.0 is accepted as 5 (JSON has one number type); 5.5 is not
        if isinstance(value, float) and value.is_integer():
            value = int(value)
        else:
            raise ApiError(400, "INVALID_FIELD", f'"{key}" must be an integer')
    if minimum is not None and value < minimum:
        raise ApiError(400, "INVALID_FIELD", f'"{key}" must be at least {minimum}')
    return value
