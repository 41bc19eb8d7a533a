"""Content-addressed upload (presign, PUT, part PUT, confirm), profile pictures, media."""
from __future__ import annotations

import hashlib
import re
import secrets

from aiohttp import web

from . import mediabehaviour
from .errors import ApiError, json_object, json_response, need_int, need_str
from .state import PendingUpload, State, StoredFile

PART_SIZE = 524_288
MAX_FILE_SIZE = 100 * 1024 * 1024
SHA_RE = re.compile(r"^[0-9a-f]{64}$")
MIME_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$")
DIGITS_RE = re.compile(r"^[0-9]{1,9}$")

EXTENSIONS = {
    "image/jpeg": ".jpg", "image/png": ".png", "image/gif": ".gif", "image/webp": ".webp",
    "image/heic": ".heic", "video/mp4": ".mp4", "video/quicktime": ".mov",
    "audio/mp4": ".m4a", "audio/m4a": ".m4a", "audio/x-m4a": ".m4a", "audio/aac": ".aac",
    "audio/mpeg": ".mp3", "audio/ogg": ".ogg", "audio/wav": ".wav", "application/pdf": ".pdf",
    "text/plain": ".txt", "application/zip": ".zip",
}


def file_path(sha: str, mime: str) -> str:
    return f"files/{sha}{EXTENSIONS.get(mime.lower(), '')}"


def own_origin(request: web.Request) -> str:
    """https://host:port of this service as the client addressed it, when that is one
    of the loopback forms of our own port; 127.0.0.1:port otherwise (the Host header
    is never reflected as it is)."""
    port = request.app["state"].port
    allowed = {f"127.0.0.1:{port}", f"localhost:{port}", f"[::1]:{port}"}
    host = request.headers.get("Host", "").lower()
    return "https://" + (host if host in allowed else f"127.0.0.1:{port}")


def _file_fields(body: dict) -> tuple[str, str, int]:
    sha = need_str(body, "sha256")
    if not SHA_RE.match(sha):
        raise ApiError(400, "INVALID_SHA256", '"sha256" must be 64 lower-case hexadecimal digits')
    mime = need_str(body, "mime_type")
    if not MIME_RE.match(mime):
        raise ApiError(400, "INVALID_MIME_TYPE", '"mime_type" is not a MIME type')
    size = need_int(body, "size", minimum=0)
    if size > MAX_FILE_SIZE:
        raise ApiError(413, "FILE_TOO_LARGE", f"Files may be at most {MAX_FILE_SIZE} bytes")
    return sha, mime, size


async def presign(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    sha, mime, size = _file_fields(await json_object(request))
    held = state.files.get(sha)
    if held is not None:
        return json_response({"file_url": state.media_url(held.path), "exists": True})
    token = secrets.token_urlsafe(24)
    state.uploads[token] = PendingUpload(token=token, user_id=request["user_id"], sha256=sha,
                                         size=size, mime_type=mime)
    origin = own_origin(request)
    answer: dict = {}
    if state.upload_options.offer_upload_url:
        answer["upload_url"] = f"{origin}/upload/put/{token}"
    if state.upload_options.offer_chunk_url:
        answer["chunk_url"] = f"{origin}/upload/chunk/{token}"
    answer["file_url"] = state.media_url(file_path(sha, mime))
    answer["exists"] = False
    return json_response(answer)


def _pending(request: web.Request) -> PendingUpload:
    pending = request.app["state"].uploads.get(request.match_info["token"])
    if pending is None:
        raise ApiError(403, "INVALID_UPLOAD_TOKEN", "Upload address is not valid")
    return pending


async def put_whole(request: web.Request) -> web.Response:
    pending = _pending(request)
    pending.data = await request.read()
    pending.parts.clear()
    pending.part_count = None
    pending.last_seen = False
    return json_response({"ok": True})


async def put_part(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    pending = _pending(request)
    q = request.query
    i_text, n_text, last = q.get("i", ""), q.get("n", ""), q.get("last", "")
    if not (DIGITS_RE.match(i_text) and DIGITS_RE.match(n_text)):
        raise ApiError(400, "INVALID_PART", '"i" and "n" must be decimal numbers')
    i, n = int(i_text), int(n_text)
    if n < 1 or i >= n:
        raise ApiError(400, "INVALID_PART", "Part index out of range")
    if last not in ("0", "1"):
        raise ApiError(400, "INVALID_PART", '"last" must be "1" or "0"')
    if (last == "1") != (i == n - 1):
        raise ApiError(400, "INVALID_PART", '"last" must be "1" exactly for the final part')
    if pending.part_count is not None and pending.part_count != n:
        raise ApiError(400, "INVALID_PART", "Part count differs from earlier parts")
    data = await request.read()
    if state.upload_options.strict_parts:
        if i < n - 1 and len(data) != PART_SIZE:
            raise ApiError(400, "INVALID_PART", f"Every part but the last must be {PART_SIZE} bytes")
        if i == n - 1 and not 0 < len(data) <= PART_SIZE:
            raise ApiError(400, "INVALID_PART", f"The last part must be 1 to {PART_SIZE} bytes")
    pending.data = None
    pending.part_count = n
    pending.parts[i] = data
    if last == "1":
        pending.last_seen = True
    return json_response({"ok": True, "i": i, "n": n})


def store_file(state: State, data: bytes, mime: str) -> StoredFile:
    sha = hashlib.sha256(data).hexdigest()
    held = state.files.get(sha)
    if held is not None:
        return held
    stored = StoredFile(data=data, mime_type=mime, path=file_path(sha, mime))
    state.files[sha] = stored
    state.media[stored.path] = (data, mime)
    return stored


def thumb_url(state: State, stored: StoredFile) -> str | None:
    if not state.upload_options.thumbs:
        return None
    if not stored.mime_type.lower().startswith(("image/", "video/")):
        return None
    sha = hashlib.sha256(stored.data).hexdigest()
    path = f"thumbs/{sha}.jpg"
    # A stand-in: the thumbnail serves the file's own bytes.
    state.media[path] = (stored.data, stored.mime_type)
    return state.media_url(path)


async def confirm(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    sha, mime, size = _file_fields(await json_object(request))
    uid = request["user_id"]
    mine = [u for u in state.uploads.values() if u.user_id == uid and u.sha256 == sha]
    received = None
    for pending in reversed(mine):  # the latest presign with bytes wins
        received = pending.received()
        if received is not None:
            break
    if received is None:
        held = state.files.get(sha)
        if held is not None and not mine:
            answer = {"file_url": state.media_url(held.path)}
            t = thumb_url(state, held)
            if t:
                answer["thumb_url"] = t
            return json_response(answer)
        if not mine:
            raise ApiError(400, "UPLOAD_NOT_FOUND", "No upload was started for this file")
        raise ApiError(400, "UPLOAD_INCOMPLETE", "The file's bytes have not all been received")
    if len(received) != size:
        raise ApiError(400, "SIZE_MISMATCH",
                       f"Received {len(received)} bytes, the confirmation says {size}")
    if hashlib.sha256(received).hexdigest() != sha:
        raise ApiError(400, "HASH_MISMATCH", "The received bytes do not have this SHA-256")
    for pending in mine:
        state.uploads.pop(pending.token, None)
    stored = store_file(state, received, mime)
    answer = {"file_url": state.media_url(stored.path)}
    t = thumb_url(state, stored)
    if t:
        answer["thumb_url"] = t
    return json_response(answer)


# ----- multipart -----

def _header_params(value: str) -> tuple[str, dict[str, str]]:
    """'form-data; name="file"; filename="a.jpg"' -> ("form-data", {...}); strict quoting."""
    head, _, rest = value.partition(";")
    params: dict[str, str] = {}
    pos = 0
    rest = rest.strip()
    while rest[pos:]:
        m = re.match(r'\s*([A-Za-z0-9_*-]+)\s*=\s*(?:"((?:[^"\\\r\n]|\\.)*)"|([^;\s"]+))\s*(;|$)',
                     rest[pos:])
        if not m:
            raise ApiError(400, "INVALID_MULTIPART", "Malformed part header parameters")
        params[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
        pos += m.end()
    return head.strip().lower(), params


def parse_multipart(content_type: str, body: bytes) -> list[tuple[dict[str, str], bytes]]:
    """A strict multipart/form-data parser: every delimiter, CR LF and header must be in
    place; anything else is a 400."""
    kind, params = _header_params(content_type)
    if kind != "multipart/form-data":
        raise ApiError(400, "INVALID_MULTIPART", "Content-Type must be multipart/form-data")
    boundary = params.get("boundary", "")
    if not 1 <= len(boundary) <= 70:
        raise ApiError(400, "INVALID_MULTIPART", "Missing or bad multipart boundary")
    delim = b"--" + boundary.encode("latin-1")
    if not body.startswith(delim + b"\r\n"):
        raise ApiError(400, "INVALID_MULTIPART", "Body does not start with the boundary")
    parts = []
    pos = len(delim) + 2
    while True:
        end = body.find(b"\r\n" + delim, pos)
        if end < 0:
            raise ApiError(400, "INVALID_MULTIPART", "Missing closing boundary")
        chunk = body[pos:end]
        head_end = chunk.find(b"\r\n\r\n")
        if head_end < 0:
            raise ApiError(400, "INVALID_MULTIPART", "Part without header block")
        headers: dict[str, str] = {}
        for line in chunk[:head_end].split(b"\r\n"):
            name, sep, value = line.partition(b":")
            if not sep or not name or name != name.strip():
                raise ApiError(400, "INVALID_MULTIPART", "Malformed part header")
            headers[name.decode("latin-1").lower()] = value.decode("utf-8", "replace").strip()
        parts.append((headers, chunk[head_end + 4:]))
        pos = end + 2 + len(delim)
        tail = body[pos:pos + 2]
        if tail == b"--":
            rest = body[pos + 2:]
            if rest not in (b"", b"\r\n"):
                raise ApiError(400, "INVALID_MULTIPART", "Data after the closing boundary")
            return parts
        if tail != b"\r\n":
            raise ApiError(400, "INVALID_MULTIPART", "Malformed boundary line")
        pos += 2


async def avatar(request: web.Request) -> web.Response:
    state: State = request.app["state"]
    user = state.live_user(request["user_id"])
    if user is None:
        raise ApiError(401)
    parts = parse_multipart(request.headers.get("Content-Type", ""), await request.read())
    if len(parts) != 1:
        raise ApiError(400, "INVALID_MULTIPART", "Expected exactly one part")
    headers, data = parts[0]
    disp, dparams = _header_params(headers.get("content-disposition", ""))
    if disp != "form-data" or dparams.get("name") != "file":
        raise ApiError(400, "INVALID_MULTIPART", 'The part must be form-data named "file"')
    mime = headers.get("content-type", "").lower()
    if not mime.startswith("image/"):
        raise ApiError(400, "INVALID_FILE_TYPE", "The profile picture must be an image")
    if not data:
        raise ApiError(400, "EMPTY_FILE", "The profile picture is empty")
    sha = hashlib.sha256(data).hexdigest()
    base = f"avatars/{user['id']}/{sha[:16]}"
    state.avatar_bases[base] = (data, mime)
    url = state.media_url(base)
    user["avatar_url"] = url
    return json_response({"avatar_url": url})


# ----- media -----

async def media_response(request: web.Request, path: str) -> web.StreamResponse:
    state = request.app["state"]
    found = state.find_media(path)
    if found is None:
        raise ApiError(404, "FILE_NOT_FOUND", "No such file")
    data, mime = found
    rule = mediabehaviour.take(state, request.path, path)
    if rule is not None:
        return await mediabehaviour.respond(request, rule, data, mime)
    headers = {"Accept-Ranges": "bytes", "Cache-Control": "public, max-age=31536000"}
    rng = request.headers.get("Range")
    m = re.fullmatch(r"bytes=(\d*)-(\d*)", rng.strip()) if rng else None
    if m and (m.group(1) or m.group(2)):
        size = len(data)
        if m.group(1):
            start = int(m.group(1))
            stop = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
        else:
            start, stop = max(size - int(m.group(2)), 0), size - 1
        if start >= size or stop < start:
            return web.Response(status=416, headers={"Content-Range": f"bytes */{size}"})
        headers["Content-Range"] = f"bytes {start}-{stop}/{size}"
        headers["Content-Type"] = mime
        return web.Response(status=206, body=data[start:stop + 1], headers=headers)
    headers["Content-Type"] = mime
    return web.Response(body=data, headers=headers)


async def media(request: web.Request) -> web.StreamResponse:
    return await media_response(request, request.match_info["path"])


def setup(app: web.Application) -> None:
    r = app.router
    r.add_post("/api/upload/presign", presign)
    r.add_post("/api/upload/confirm", confirm)
    r.add_post("/api/upload/avatar", avatar)
    r.add_put("/upload/put/{token}", put_whole)
    r.add_put("/upload/chunk/{token}", put_part)
    r.add_get("/media/{path:.+}", media)
