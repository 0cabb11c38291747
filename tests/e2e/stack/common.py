"""What the stack's servers share: loopback binding, the ready file, JSON answers, logging."""

import asyncio
import json
import logging
import os
import sys

from aiohttp import web

# Every server of the stack binds here and nowhere else.
LOOPBACK = "127.0.0.1"


def setup_logging(name):
    logging.basicConfig(
        stream=sys.stdout,
        level=logging.INFO,
        format=f"%(asctime)s {name} %(levelname)s %(message)s",
    )
    return logging.getLogger(name)


def write_json_atomically(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as handle:
        json.dump(value, handle, indent=2, sort_keys=True)
    os.replace(temporary, path)


def json_response(value, status=200):
    return web.json_response(value, status=status)


def matrix_error(status, errcode, error):
    return json_response({"errcode": errcode, "error": error}, status=status)


async def read_json_object(request):
    """The request's JSON body as an object; an empty or unreadable body gives {}."""
    try:
        value = await request.json()
    except (ValueError, UnicodeDecodeError):
        return {}
    return value if isinstance(value, dict) else {}


async def start_site(app):
    """Serves `app` on a free loopback port; returns the runner (to clean up) and the port."""
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, LOOPBACK, 0)
    await site.start()
    return runner, runner.addresses[0][1]


def announce_ready(ready_file, port, **extra):
    """Tells the stack that this server answers on `port`."""
    ready = {"port": port, "url": f"http://{LOOPBACK}:{port}", "pid": os.getpid()}
    ready.update(extra)
    write_json_atomically(ready_file, ready)


async def run_forever(runner):
    try:
        await asyncio.Event().wait()
    finally:
        await runner.cleanup()
