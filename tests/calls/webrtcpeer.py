"""A call peer built on aiortc, a WebRTC implementation independent of the
client's: it signs in to the test service's chat socket with an access token
and speaks the call frames. It sends a sine tone and measures, by frequency,
what it receives.

Run with Debian's /usr/bin/python3 (python3-aiortc, python3-aiohttp):

    webrtcpeer.py --host 127.0.0.1:PORT --ca CA.pem --token TOKEN [--tone HZ]

Commands arrive on standard input and events leave on standard output, one
JSON object a line. The peer stops when standard input closes.

Commands ("cmd"):
  call     {"chat_id", "codecs"?: ["opus"] or e.g. ["PCMU", "PCMA"],
            "fingerprint"?: false (the offer goes out without one),
            "direction"?: false (the offer goes out without direction lines),
                          "inactive" (its audio is inactive) or "sendonly" (the
                          peer only sends: its audio says a=sendonly, and it
                          still sends its tone)}
  answer   {"direction"?: false, "inactive" or "sendonly"}: answers the call
           ringing here
  hangup   ends the current call ("call_hangup")
  hear     {"hz"}: report "hearing" once the received track carries that tone
  silence  {"seconds"}: the tone stops and no audio at all is sent meanwhile
  tone     {"hz"}: the tone sent from the next frame on; "toned" {"hz",
           "sent_ns"} once the first frame of it is sent
  measure  {"seconds", "hz"}: what arrives during that time, by 100 ms blocks;
           blocks that overlap a mark found meanwhile (see "mark") are not judged
  mark     {"hz", "ms"?: 100}: watch the received track for a mark of that tone
           lasting that long (the sender's microphone carries it briefly), the
           first to begin after a frame without it: "marking" once watching,
           "marked" when it arrives
Events ("event"):
  ready, incoming {"call_id"}, invited {"call_id"}, connection {"state"}, connected,
  hearing (the first received block that carries the tone), measured
  {"blocks", "expected", "ratio", "pattern" (per block: "#" with the tone, "."
  without, "m" a mark's, counted as with), "missing" (frames that never came)},
  resumed, declined, ended, error {"message"},
  marking, marked {"at_ns": when the first received 20 ms frame that carries
  the mark arrived (its first packet, before the jitter buffer), "onset_ns":
  when the mark's onset arrived (the arrival of the frame that holds it less
  the length of that frame's sound from the onset on, found 1 ms at a time),
  "played_ns": when that first frame came out of the decoder; all
  time.monotonic_ns(), the clock of CLOCK_MONOTONIC}
"""
from __future__ import annotations

import argparse
import asyncio
import fractions
import json
import math
import os
import re
import ssl
import sys
import time
import uuid

import aiohttp
import aioice.ice
import numpy as np
from av import AudioFrame
from aiortc import (MediaStreamTrack, RTCConfiguration, RTCPeerConnection, RTCRtpSender,
                    RTCSessionDescription)
from aiortc import rtcrtpreceiver
from aiortc.sdp import candidate_from_sdp

RATE = 48000
FRAME = 960  # 20 ms
BLOCK = RATE // 10  # 100 ms: a whole number of periods of whole-ten-hertz tones
MARK_WINDOW = RATE // 100  # 10 ms: the window that finds a mark's onset
MARK_STEP = RATE // 1000  # 1 ms

# Host candidates on loopback only: the client under test uses 127.0.0.1, and
# the machine may have no other interface.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


# When the first packet of each received frame arrived (time.monotonic_ns()),
# by the frame's timestamp as its decoded sound carries it: the moment the
# sound reached this peer, however long its jitter buffer then holds it.
ARRIVALS: dict[int, int] = {}
_ARRIVALS_BY_RTP: dict[int, int] = {}
_handle_rtp_packet = rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet
_map_timestamp = rtcrtpreceiver.TimestampMapper.map


async def _note_arrival(self, packet, arrival_time_ms):
    if len(_ARRIVALS_BY_RTP) > 1000:
        _ARRIVALS_BY_RTP.clear()
    _ARRIVALS_BY_RTP.setdefault(packet.timestamp, time.monotonic_ns())
    await _handle_rtp_packet(self, packet, arrival_time_ms)


def _note_mapping(self, timestamp: int) -> int:
    mapped = _map_timestamp(self, timestamp)
    arrived = _ARRIVALS_BY_RTP.pop(timestamp, None)
    if arrived is not None:
        ARRIVALS[mapped] = arrived
    return mapped


rtcrtpreceiver.RTCRtpReceiver._handle_rtp_packet = _note_arrival
rtcrtpreceiver.TimestampMapper.map = _note_mapping


def emit(event: str, **fields) -> None:
    fields["event"] = event
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def without_directions(sdp: str) -> str:
    """The description without its direction lines, which the standard then
    reads as "sendrecv"."""
    return re.sub(r"a=(sendrecv|sendonly|recvonly|inactive)\r\n", "", sdp)


def with_direction(sdp: str, direction) -> str:
    """The description as the command asks: without direction lines (false),
    its audio inactive ("inactive") or only sent ("sendonly"), or as made."""
    if direction is False:
        return without_directions(sdp)
    if direction == "inactive":
        return re.sub(r"a=(sendrecv|sendonly|recvonly)\r\n", "a=inactive\r\n", sdp)
    if direction == "sendonly":
        return re.sub(r"a=(sendrecv|recvonly|inactive)\r\n", "a=sendonly\r\n", sdp)
    return sdp


def carries_tone(samples: np.ndarray, hz: float) -> bool:
    """Whether a block is mostly the tone: the share of its energy at that
    frequency (a single bin of its Fourier transform), at an audible level."""
    x = samples.astype(np.float64) / 32768.0
    energy = float(np.dot(x, x))
    if energy <= 0 or 10 * math.log10(energy / len(x)) < -45:
        return False
    phase = 2 * math.pi * hz / RATE * np.arange(len(x))
    power = float(np.dot(x, np.cos(phase))) ** 2 + float(np.dot(x, np.sin(phase))) ** 2
    return 2 * power / (len(x) * energy) >= 0.5


class ToneTrack(MediaStreamTrack):
    """A live sine tone in 20 ms frames, paced by the clock, as a capturing
    device delivers it: every frame follows the one before, also when the
    sender asks for it late (the device's buffer holds what was captured
    meanwhile); only after a pause longer than that buffer (a silence, the
    time between calls) does it go on from the clock. While silent it sends
    nothing at all; its timestamps follow the clock throughout."""

    kind = "audio"
    BUFFERED_FRAMES = 25  # half a second

    def __init__(self, hz: float) -> None:
        super().__init__()
        self.hz = hz
        self.start = None
        self.index = None  # of the last frame sent
        self.silent_until = 0.0
        self.sent_hz = None  # the tone of the last frame sent

    async def recv(self) -> AudioFrame:
        now = time.monotonic()
        if self.start is None:
            self.start = now
        if now < self.silent_until:
            await asyncio.sleep(self.silent_until - now)
        by_clock = int((time.monotonic() - self.start) * RATE / FRAME)
        if self.index is None or by_clock - self.index > self.BUFFERED_FRAMES:
            index = by_clock
        else:
            index = self.index + 1
        self.index = index
        due = self.start + (index + 1) * FRAME / RATE
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        if self.hz != self.sent_hz:
            if self.sent_hz is not None:
                emit("toned", hz=self.hz, sent_ns=time.monotonic_ns())
            self.sent_hz = self.hz
        n = np.arange(index * FRAME, (index + 1) * FRAME)
        samples = (np.sin(2 * math.pi * self.hz * n / RATE) * 0.3 * 32767).astype(np.int16)
        frame = AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = RATE
        frame.pts = index * FRAME
        frame.time_base = fractions.Fraction(1, RATE)
        return frame


class Call:
    def __init__(self, call_id: str, chat_id: str) -> None:
        self.call_id = call_id
        self.chat_id = chat_id
        self.pc: RTCPeerConnection | None = None
        self.offer: str | None = None  # of an incoming call
        self.remote_set = False
        self.pending: list[dict] = []  # candidates before the remote description


class Peer:
    def __init__(self, args) -> None:
        self.args = args
        self.ws: aiohttp.ClientWebSocketResponse | None = None
        self.call: Call | None = None
        self.track = ToneTrack(args.tone)
        self.received: list[np.ndarray] = []  # mono samples since the last measure began
        self.received_pts: list[int] = []  # and the timestamps of their frames
        self.hearing_hz: float | None = None
        self.received_samples = 0  # since the last measure began
        self.marks: list[tuple[int, int]] = []  # found meanwhile: (first, end) sample
        self.mark: dict | None = None  # the mark watched for: hz, ms
        self.mark_tail = np.zeros(0, dtype=np.int16)  # the sound before the last frame
        self.mark_tail_ns = 0  # and when it arrived

    async def send(self, frame: dict) -> None:
        await self.ws.send_str(json.dumps(frame))

    # ---- the peer connection

    def new_connection(self) -> RTCPeerConnection:
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

        @pc.on("connectionstatechange")
        async def changed() -> None:
            emit("connection", state=pc.connectionState)
            if pc.connectionState == "connected":
                emit("connected")

        @pc.on("track")
        def track(remote) -> None:
            asyncio.ensure_future(self.receive(remote))

        return pc

    async def receive(self, remote) -> None:
        ARRIVALS.clear()  # the timestamps of an earlier call's frames
        heard = False
        pending = np.zeros(0, dtype=np.int16)
        while True:
            try:
                frame = await remote.recv()
            except Exception:  # noqa: BLE001 - the track ended
                return
            taken = time.monotonic_ns()
            arrived = ARRIVALS.pop(frame.pts, taken) if frame.pts is not None else taken
            if len(ARRIVALS) > 1000:
                ARRIVALS.clear()
            data = frame.to_ndarray().reshape(-1)
            channels = len(frame.layout.channels)
            mono = data[::channels] if channels > 1 else data
            self.received.append(mono)
            self.received_pts.append(frame.pts)
            self.received_samples += len(mono)
            if self.mark:
                self.watch_mark(mono, arrived, taken)
            if not heard and self.hearing_hz:
                pending = np.concatenate([pending, mono])
                while len(pending) >= BLOCK and not heard:
                    heard = carries_tone(pending[:BLOCK], self.hearing_hz)
                    pending = pending[BLOCK:]
                if heard:
                    emit("hearing")

    def watch_mark(self, mono: np.ndarray, arrived: int, taken: int) -> None:
        """Whether this frame, the latest received, carries the mark after
        one that did not (the end of an earlier mark is no mark); if so, where
        in the sound the mark begins: the first 10 ms window, 1 ms at a time
        over this frame and the one before, that carries it."""
        hz = self.mark["hz"]
        tail, tail_ns = self.mark_tail, self.mark_tail_ns
        sound = np.concatenate([tail, mono])
        self.mark_tail, self.mark_tail_ns = mono, arrived
        if len(mono) < FRAME or not carries_tone(mono[-FRAME:], hz):
            self.mark["before"] = True
            return
        if not self.mark["before"]:
            return
        onset = len(tail)
        for at in range(0, len(sound) - MARK_WINDOW + 1, MARK_STEP):
            if carries_tone(sound[at:at + MARK_WINDOW], hz):
                onset = at
                break
        # When the onset arrived: a frame arrives with its end (its last
        # sample was taken last), the onset that much earlier than the end of
        # the frame that holds it.
        if onset < len(tail):
            onset_ns = tail_ns - (len(tail) - onset) * 1_000_000_000 // RATE
        else:
            onset_ns = arrived - (len(sound) - onset) * 1_000_000_000 // RATE
        first = self.received_samples - (len(sound) - onset)
        self.marks.append((first - FRAME, first + int(self.mark["ms"] * RATE / 1000) + 2 * FRAME))
        self.mark = None
        emit("marked", at_ns=arrived, onset_ns=onset_ns, played_ns=taken)

    async def add_candidate(self, frame: dict) -> None:
        text = frame.get("candidate") or ""
        text = text[2:] if text.startswith("a=") else text
        if not text.startswith("candidate:"):
            return
        candidate = candidate_from_sdp(text[len("candidate:"):])
        candidate.sdpMid = frame.get("sdp_mid")
        candidate.sdpMLineIndex = frame.get("sdp_mline_index", 0)
        if candidate.sdpMid is None:
            candidate.sdpMid = self.call.pc.getTransceivers()[0].mid
        await self.call.pc.addIceCandidate(candidate)

    async def remote_set(self) -> None:
        self.call.remote_set = True
        for frame in self.call.pending:
            await self.add_candidate(frame)
        self.call.pending.clear()

    async def close_call(self) -> None:
        call, self.call = self.call, None
        if call and call.pc:
            await call.pc.close()

    # ---- commands

    async def place(self, cmd: dict) -> None:
        await self.close_call()
        call = Call(str(uuid.uuid4()).upper(), cmd["chat_id"])
        self.call = call
        call.pc = self.new_connection()
        if cmd.get("direction") == "sendonly":
            call.pc.addTransceiver(self.track, direction="sendonly")
        else:
            call.pc.addTrack(self.track)
        codecs = [c.lower() for c in cmd.get("codecs", ["opus"])]
        preferred = [c for c in RTCRtpSender.getCapabilities("audio").codecs
                     if c.mimeType.split("/")[1].lower() in codecs]
        call.pc.getTransceivers()[0].setCodecPreferences(preferred)
        await call.pc.setLocalDescription(await call.pc.createOffer())
        sdp = call.pc.localDescription.sdp
        if cmd.get("fingerprint", True) is False:
            sdp = re.sub(r"a=fingerprint:[^\r\n]*\r\n", "", sdp)
        sdp = with_direction(sdp, cmd.get("direction", True))
        await self.send({"type": "call_invite", "call_id": call.call_id, "chat_id": call.chat_id,
                         "sdp": sdp, "video": False})
        emit("invited", call_id=call.call_id)

    async def answer(self, cmd: dict) -> None:
        call = self.call
        if not call or call.offer is None:
            emit("error", message="nothing rings")
            return
        call.pc = self.new_connection()
        call.pc.addTrack(self.track)
        await call.pc.setRemoteDescription(RTCSessionDescription(call.offer, "offer"))
        await self.remote_set()
        if cmd.get("direction") == "sendonly":
            call.pc.getTransceivers()[0].direction = "sendonly"
        await call.pc.setLocalDescription(await call.pc.createAnswer())
        sdp = call.pc.localDescription.sdp
        sdp = with_direction(sdp, cmd.get("direction", True))
        await self.send({"type": "call_answer", "call_id": call.call_id, "chat_id": call.chat_id, "sdp": sdp})

    async def hangup(self) -> None:
        if self.call:
            await self.send({"type": "call_hangup", "call_id": self.call.call_id,
                             "chat_id": self.call.chat_id})
        await self.close_call()
        emit("ended")

    async def silence(self, seconds: float) -> None:
        self.track.silent_until = time.monotonic() + seconds
        await asyncio.sleep(seconds)
        emit("resumed")

    async def measure(self, seconds: float, hz: float) -> None:
        self.received = []
        self.received_pts = []
        self.received_samples = 0
        self.marks = []
        await asyncio.sleep(seconds)
        samples = np.concatenate(self.received) if self.received else np.zeros(0, dtype=np.int16)
        expected = int(round(seconds * 10))

        def judged(i: int):
            if any(first < i + BLOCK and i < end for first, end in self.marks):
                return None  # a mark's: not judged
            return carries_tone(samples[i:i + BLOCK], hz)

        found = [judged(i) for i in range(0, len(samples) - BLOCK + 1, BLOCK)]
        blocks = sum(f is not False for f in found)
        # Frames that never came: gaps in the received frames' timestamps.
        pts = self.received_pts
        missing = sum(max(0, (b - a) // FRAME - 1) for a, b in zip(pts, pts[1:]) if b > a)
        emit("measured", blocks=blocks, expected=expected, ratio=min(blocks, expected) / expected,
             pattern="".join("m" if f is None else "#" if f else "." for f in found), missing=missing)

    async def command(self, cmd: dict) -> None:
        kind = cmd.get("cmd")
        if kind == "call":
            await self.place(cmd)
        elif kind == "answer":
            await self.answer(cmd)
        elif kind == "hangup":
            await self.hangup()
        elif kind == "hear":
            self.hearing_hz = float(cmd["hz"])
        elif kind == "tone":
            self.track.hz = float(cmd["hz"])
        elif kind == "silence":
            asyncio.ensure_future(self.silence(float(cmd["seconds"])))
        elif kind == "measure":
            asyncio.ensure_future(self.measure(float(cmd["seconds"]), float(cmd["hz"])))
        elif kind == "mark":
            self.mark_tail = np.zeros(0, dtype=np.int16)
            self.mark = {"hz": float(cmd["hz"]), "ms": float(cmd.get("ms", 100)), "before": False}
            emit("marking")

    # ---- events of the socket

    async def event(self, frame: dict) -> None:
        kind = frame.get("type")
        call_id = frame.get("call_id")
        call = self.call
        if kind == "call_incoming":
            await self.close_call()
            self.call = Call(call_id, frame["chat_id"])
            self.call.offer = frame["sdp"]
            emit("incoming", call_id=call_id)
        elif not call or call_id != call.call_id:
            return
        elif kind == "call_answered":
            await call.pc.setRemoteDescription(RTCSessionDescription(frame["sdp"], "answer"))
            await self.remote_set()
        elif kind == "call_ice":
            if call.remote_set and call.pc:
                await self.add_candidate(frame)
            else:
                call.pending.append(frame)
        elif kind in ("call_declined", "call_ended"):
            await self.close_call()
            emit("declined" if kind == "call_declined" else "ended")

    # ---- the peer's life

    async def run(self) -> None:
        context = ssl.create_default_context(cafile=self.args.ca)
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(f"wss://{self.args.host}/ws", protocols=(self.args.token,),
                                          ssl=context, heartbeat=None) as ws:
                self.ws = ws
                emit("ready")
                commands = asyncio.ensure_future(self.read_commands())
                async for msg in ws:
                    if msg.type != aiohttp.WSMsgType.TEXT:
                        continue
                    try:
                        frame = json.loads(msg.data)
                        if isinstance(frame, dict):
                            await self.event(frame)
                    except Exception as e:  # noqa: BLE001 - reported, the peer goes on
                        emit("error", message=repr(e))
                commands.cancel()
        await self.close_call()

    async def read_commands(self) -> None:
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                await self.command(json.loads(line))
            except Exception as e:  # noqa: BLE001
                emit("error", message=repr(e))
        await self.close_call()
        await self.ws.close()


def main() -> None:
    # The peer stands for someone on another machine, whose sound the load
    # of this one does not hold up: it runs ahead of ordinary processes where
    # that is allowed.
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -10)
    except OSError:
        pass
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--tone", type=float, default=660)
    asyncio.run(Peer(parser.parse_args()).run())


if __name__ == "__main__":
    main()
