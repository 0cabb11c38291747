"""The registrar for tests: pairing codes that give a new device of the prepared user.

POST /codes/<code>/redeem {"device_name"} logs the prepared user in as a new device and answers
{"gateway_url", "user_id", "device_id", "access_token"}. A code redeems once: unknown codes get 404,
used ones 410, expired ones 410 with "M_CODE_EXPIRED".

For the stack and the plug-in peer: POST /_test/codes {"ttl_seconds"} makes a code; GET
/_test/codes/<code> tells its state ("unused", "redeemed" with the device id, or "expired").
"""

import argparse
import asyncio
import json
import secrets
import time

import aiohttp
from aiohttp import web

from common import announce_ready, json_response, matrix_error, read_json_object, run_forever, setup_logging, start_site

log = setup_logging("registrar")

DEFAULT_TTL_SECONDS = 3600


class Registrar:
    def __init__(self, homeserver, gateway_url, user, password):
        self.homeserver = homeserver.rstrip("/")
        self.gateway_url = gateway_url
        self.user = user
        self.password = password
        self.codes = {}
        self.http = None

    async def start(self, app):
        self.http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=60))

    async def stop(self, app):
        await self.http.close()

    def state_of(self, entry):
        if entry["device_id"] is not None:
            return "redeemed"
        return "expired" if time.monotonic() > entry["expires"] else "unused"

    async def make_code(self, request):
        body = await read_json_object(request)
        ttl = body.get("ttl_seconds", DEFAULT_TTL_SECONDS)
        while True:
            code = f"{secrets.randbelow(1_000_000):06d}"
            if code not in self.codes:
                break
        self.codes[code] = {"expires": time.monotonic() + ttl, "device_id": None}
        return json_response({"code": code})

    async def code_state(self, request):
        entry = self.codes.get(request.match_info["code"])
        if entry is None:
            return matrix_error(404, "M_NOT_FOUND", "Unknown pairing code")
        return json_response({"state": self.state_of(entry), "device_id": entry["device_id"]})

    async def redeem(self, request):
        code = request.match_info["code"]
        entry = self.codes.get(code)
        if entry is None:
            return matrix_error(404, "M_NOT_FOUND", "Unknown pairing code")
        state = self.state_of(entry)
        if state == "redeemed":
            return matrix_error(410, "M_CODE_USED", "This pairing code was already used")
        if state == "expired":
            return matrix_error(410, "M_CODE_EXPIRED", "This pairing code has expired")
        body = await read_json_object(request)
        device_name = body.get("device_name") if isinstance(body.get("device_name"), str) else "device"
        # Taken before the login, so two redemptions racing for one code cannot both win.
        entry["device_id"] = "pending"
        login = {
            "type": "m.login.password",
            "identifier": {"type": "m.id.user", "user": self.user},
            "password": self.password,
            "initial_device_display_name": device_name,
        }
        async with self.http.post(self.homeserver + "/_matrix/client/v3/login", json=login) as answer:
            status, raw = answer.status, await answer.read()
        if status != 200:
            entry["device_id"] = None
            log.info("login for code %s failed: HTTP %d %s", code, status, raw[:200])
            return matrix_error(503, "M_UNKNOWN", "Homeserver login failed")
        credentials = json.loads(raw)
        entry["device_id"] = credentials["device_id"]
        log.info("code %s redeemed as device %s (%s)", code, credentials["device_id"], device_name)
        return json_response({
            "gateway_url": self.gateway_url,
            "user_id": credentials["user_id"],
            "device_id": credentials["device_id"],
            "access_token": credentials["access_token"],
        })


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--homeserver", required=True)
    parser.add_argument("--gateway-url", required=True)
    parser.add_argument("--user", required=True, help="localpart of the prepared user")
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()
    with open(args.password_file, encoding="utf-8") as handle:
        password = handle.read().strip()

    registrar = Registrar(args.homeserver, args.gateway_url, args.user, password)
    app = web.Application()
    app.on_startup.append(registrar.start)
    app.on_shutdown.append(registrar.stop)
    app.router.add_post("/codes/{code}/redeem", registrar.redeem)
    app.router.add_post("/_test/codes", registrar.make_code)
    app.router.add_get("/_test/codes/{code}", registrar.code_state)

    async def run():
        runner, port = await start_site(app)
        announce_ready(args.ready_file, port)
        log.info("registrar on port %d for %s", port, args.user)
        await run_forever(runner)

    asyncio.run(run())


if __name__ == "__main__":
    main()
