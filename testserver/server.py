#!/usr/bin/python3
"""Brelo local test service.

Run with Debian's interpreter (python3-aiohttp, python3-cryptography):
    /usr/bin/python3 testserver/server.py --port 8443 --cert-dir build/testserver-certs

Serves HTTPS (REST under /api/, media under /media/) on --host:--port and a
plain-HTTP control API (/control/...) on 127.0.0.1:--control-port. The first
line on stdout is a JSON object {"ready": true, "port", "control_port",
"ca_file", "media_host"}; human-readable lines follow, among them every sign-in
code sent ("Sign-in code for <email>: <code>"). Access log and errors go to stderr.
"""
from __future__ import annotations

import argparse
import asyncio
import ipaddress
import json
import logging
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from aiohttp import web  # noqa: E402

from brelo_testserver.app import STOP_GRACE, create_app  # noqa: E402
from brelo_testserver.control import create_control_app  # noqa: E402
from brelo_testserver import persist  # noqa: E402
from brelo_testserver.state import State  # noqa: E402
from brelo_testserver.tls import load_or_create_ca, make_server_context  # noqa: E402


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="Brelo local test service")
    p.add_argument("--host", default="127.0.0.1", help="address of the HTTPS listener")
    p.add_argument("--port", type=int, default=8443, help="HTTPS port (0: a free port)")
    p.add_argument("--control-port", type=int, default=None,
                   help="control API port on 127.0.0.1 (0: a free port; "
                        "default: --port + 1, or a free port when --port is 0)")
    p.add_argument("--cert-dir", default="testserver-certs",
                   help="folder of the test CA (ca.pem, ca-key.pem); created when missing")
    p.add_argument("--media-host", default="media.brelo.test",
                   help="host name of the media storage addresses the service hands out")
    p.add_argument("--access-ttl", type=int, default=900,
                   help="lifetime of access tokens in seconds")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when standard input closes (the parent process went away)")
    p.add_argument("--quiet", action="store_true", help="no access log on stderr")
    p.add_argument("--state-file", default=None,
                   help="keep accounts and data in this file across restarts (for a person's runs)")
    p.add_argument("--save-interval", type=float, default=5.0,
                   help="seconds between checks for changes to write to --state-file")
    args = p.parse_args(argv)
    if args.control_port is None:
        args.control_port = args.port + 1 if args.port else 0
    return args


def say(line: str) -> None:
    print(line, flush=True)


def certificate_names(host: str, media_host: str) -> list[str]:
    names = ["127.0.0.1", "localhost", "::1"]
    try:
        wildcard = ipaddress.ip_address(host).is_unspecified
    except ValueError:
        wildcard = False
    if host and not wildcard and host not in names:
        names.append(host)
    if media_host not in names:
        names.append(media_host)
    return names


async def run(args: argparse.Namespace) -> int:
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_on_stdin_eof:
        def watch_stdin() -> None:
            # Reads the descriptor itself: a thread blocked in the buffered
            # reader holds its lock, and the interpreter aborts at exit when
            # it finds that lock taken (a stop by signal).
            try:
                while os.read(sys.stdin.fileno(), 4096):
                    pass
            except (OSError, ValueError):
                pass
            try:
                loop.call_soon_threadsafe(stop.set)
            except RuntimeError:  # the loop has already ended
                pass
        threading.Thread(target=watch_stdin, name="stdin-watch", daemon=True).start()

    ca = load_or_create_ca(args.cert_dir)
    ssl_ctx = make_server_context(ca, certificate_names(args.host, args.media_host))

    state = State(access_ttl=args.access_ttl, media_host=args.media_host)
    restored = bool(args.state_file) and persist.load(state, args.state_file)
    access_log = None if args.quiet else logging.getLogger("aiohttp.access")
    fmt = '%a "%r" %s %b %Tfs'
    runner = web.AppRunner(create_app(state, say), access_log=access_log,
                           access_log_format=fmt, handle_signals=False)
    control_runner = web.AppRunner(create_control_app(state), access_log=None,
                                   handle_signals=False)
    await runner.setup()
    await control_runner.setup()
    try:
        # Stopping closes every chat socket with 1001 and ends idle connections
        # at once; requests under way get STOP_GRACE seconds.
        await web.TCPSite(runner, args.host, args.port, ssl_context=ssl_ctx,
                          reuse_address=True, shutdown_timeout=STOP_GRACE).start()
        await web.TCPSite(control_runner, "127.0.0.1", args.control_port,
                          reuse_address=True, shutdown_timeout=STOP_GRACE).start()
    except OSError as e:
        print(f"brelo testserver: cannot listen: {e}", file=sys.stderr, flush=True)
        await runner.cleanup()
        await control_runner.cleanup()
        return 1
    port = runner.addresses[0][1]
    control_port = control_runner.addresses[0][1]
    state.port = port
    say(json.dumps({"ready": True, "port": port, "control_port": control_port,
                    "ca_file": ca.cert_path, "media_host": args.media_host}))
    shown = f"[{args.host}]" if ":" in args.host else args.host
    say(f"Brelo test service listening on https://{shown}:{port} "
        f"(REST /api/, media /media/; media host {args.media_host})")
    say(f"Control API on http://127.0.0.1:{control_port}/control/")
    say(f"CA certificate: {ca.cert_path}")
    if restored:
        say(f"Restored accounts and data from {args.state_file}")
    say("Sign-in codes are printed here.")
    if args.state_file:
        saver = persist.Saver(state, args.state_file)

        async def keep_saving() -> None:
            while True:
                await asyncio.sleep(args.save_interval)
                await saver.save_if_changed()
        saving = asyncio.create_task(keep_saving())
    await stop.wait()
    if args.state_file:
        saving.cancel()
        try:
            await saving
        except asyncio.CancelledError:
            pass
    await runner.cleanup()
    await control_runner.cleanup()
    if args.state_file:
        # After the sockets closed, so their users are kept as gone offline.
        await saver.finish()
    return 0


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    try:
        return asyncio.run(run(args))
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
