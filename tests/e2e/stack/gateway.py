"""The gateway for tests: the client's one WebSocket, relayed to the homeserver.

Frames (one JSON object per message, key "t"):
  auth       -> the token is checked with the homeserver (whoami): auth_ok or auth_error
  req        -> the HTTP call with the user's token, answered as resp (status and JSON body)
  sync_start -> a simplified-sliding-sync loop; each answer becomes a sync frame
  sync_ack   -> the loop polls again only from positions the client acknowledged, since the
                homeserver deletes to-device messages once a request passes their position
  ui_state   -> recorded
Any other HTTP request on the same port under /_matrix/ (media) is relayed as it is.

Fault controls for tests, on the same port: POST /_test/drop, /_test/sync_reset, /_test/ui_ping,
/_test/reauth (each with an optional {"user_id", "device_id"} filter); POST /_test/drop_after_event
{"sender", "user_id", "device_id"}: the next sync frame holding a timeline event of "sender" is
sent, then the socket is cut before its acknowledgement can arrive; GET /_test/status (each
connection with the positions its "sync_start" frames named, and the requests held).
POST /_test/hold {"method", "path_contains"} and the filter: from now on the "req" frames of the
selected connections whose method (when given) and path match wait, unanswered, until
POST /_test/release (the same filter) lets them go on.
"""

import argparse
import asyncio
import copy
import itertools
import json

import aiohttp
from aiohttp import web
from yarl import URL

from common import announce_ready, json_response, read_json_object, run_forever, setup_logging, start_site

log = setup_logging("gateway")

SYNC_PATH = "/_matrix/client/unstable/org.matrix.simplified_msc3575/sync"
MAX_MESSAGE_BYTES = 64 * 1024 * 1024
# Long enough to keep the homeserver quiet, short enough for a stop to be quick.
POLL_TIMEOUT_MS = 10000
# Headers a relayed HTTP request or answer keeps.
RELAYED_REQUEST_HEADERS = ("Authorization", "Content-Type")
RELAYED_ANSWER_HEADERS = ("Content-Type", "Content-Disposition")


def has_event_from(frame, sender):
    """Whether a sync frame's rooms hold a timeline event sent by `sender`."""
    rooms = frame.get("rooms")
    if not isinstance(rooms, dict):
        return False
    return any(isinstance(event, dict) and event.get("sender") == sender
               for room in rooms.values() if isinstance(room, dict)
               for event in room.get("timeline") or [])


class Connection:
    """One client socket: its identity once authenticated, its sync loop and what it sent."""

    ids = itertools.count(1)

    def __init__(self, ws, transport):
        self.id = next(Connection.ids)
        self.ws = ws
        self.transport = transport
        self.token = None
        self.user_id = None
        self.device_id = None
        self.authenticated = asyncio.Event()
        self.sync_body = None
        self.pos = None
        self.to_device_pos = None
        self.sync_task = None
        self.awaited_pos = None
        self.acked = asyncio.Event()
        self.reset_cursors = None
        self.tasks = set()
        self.frames_sent = 0
        self.acks = []
        self.sync_starts = []
        self.drop_after_event_from = None
        self.ui_states = []
        self.open = True
        # Which requests wait for a release: (method or None, text the path holds), or None.
        self.hold_rule = None
        self.released = asyncio.Event()
        self.held = []

    def matches(self, selector):
        return all(
            selector.get(key) in (None, value)
            for key, value in (("user_id", self.user_id), ("device_id", self.device_id))
        )

    def status(self):
        return {
            "id": self.id,
            "user_id": self.user_id,
            "device_id": self.device_id,
            "open": self.open,
            "sync_started": self.sync_body is not None,
            "pos": self.pos,
            "to_device_pos": self.to_device_pos,
            "frames_sent": self.frames_sent,
            "acks": self.acks,
            "sync_starts": self.sync_starts,
            "ui_states": self.ui_states,
            "held": list(self.held),
        }

    def holds(self, method, path):
        if self.hold_rule is None:
            return False
        held_method, path_contains = self.hold_rule
        return held_method in (None, method) and path_contains in path

    async def wait_if_held(self, method, path):
        """Waits while a hold rule covers the request (a release, or the connection's end, ends it)."""
        if not self.holds(method, path):
            return
        self.held.append(path)
        log.info("connection %d: holding %s %s", self.id, method, path)
        try:
            await self.released.wait()
        finally:
            self.held.remove(path)

    async def send(self, frame):
        if self.ws.closed:
            return False
        try:
            await self.ws.send_str(json.dumps(frame))
        except (ConnectionError, RuntimeError) as error:
            log.info("send to connection %d failed: %s", self.id, error)
            return False
        return True

    def spawn(self, coroutine):
        task = asyncio.get_running_loop().create_task(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        return task


class Gateway:
    def __init__(self, homeserver):
        self.homeserver = homeserver.rstrip("/")
        self.connections = []
        self.http = None

    async def start(self, app):
        self.http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=None, sock_connect=10))

    async def stop(self, app):
        for connection in self.connections:
            await self.close_connection(connection)
        await self.http.close()

    async def homeserver_call(self, method, path_and_query, token, body=None, params=None, timeout=60):
        """(status, JSON answer or None) of one client-server call; the path is already encoded."""
        url = URL(self.homeserver + path_and_query, encoded=True)
        if params:
            url = url.update_query(params)
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        async with self.http.request(method, url, json=body, headers=headers,
                                     timeout=aiohttp.ClientTimeout(total=timeout)) as answer:
            raw = await answer.read()
            try:
                return answer.status, json.loads(raw) if raw else None
            except ValueError:
                return answer.status, None

    # The socket.

    async def websocket(self, request):
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE_BYTES, autoping=True, heartbeat=None)
        await ws.prepare(request)
        connection = Connection(ws, request.transport)
        self.connections.append(connection)
        log.info("connection %d opened", connection.id)
        try:
            async for message in ws:
                if message.type == aiohttp.WSMsgType.TEXT:
                    text = message.data
                elif message.type == aiohttp.WSMsgType.BINARY:
                    text = message.data.decode("utf-8", errors="replace")
                else:
                    continue
                try:
                    frame = json.loads(text)
                except ValueError:
                    continue
                if isinstance(frame, dict) and isinstance(frame.get("t"), str):
                    await self.dispatch(connection, frame)
        finally:
            await self.close_connection(connection)
            log.info("connection %d ended", connection.id)
        return ws

    async def close_connection(self, connection, abort=False):
        was_open = connection.open
        connection.open = False
        for task in list(connection.tasks):
            task.cancel()
        if not was_open:
            return
        if abort and connection.transport is not None:
            # A lost network: no close frame, the TCP connection just ends.
            connection.transport.abort()
        elif not connection.ws.closed:
            await connection.ws.close(code=aiohttp.WSCloseCode.GOING_AWAY)

    async def dispatch(self, connection, frame):
        kind = frame["t"]
        if kind == "auth":
            await self.authenticate(connection, frame)
        elif kind == "req":
            connection.spawn(self.relay_request(connection, frame))
        elif kind == "sync_start":
            self.start_sync(connection, frame)
        elif kind == "sync_ack":
            self.acknowledge(connection, frame)
        elif kind == "ui_state":
            connection.ui_states.append(frame.get("foreground"))
        else:
            await connection.send({"t": "error", "reason": f"unknown frame type {kind}"})

    async def authenticate(self, connection, frame):
        token = frame.get("access_token")
        if not isinstance(token, str) or not token:
            await connection.send({"t": "auth_error", "reason": "missing_token"})
            return
        status, answer = await self.homeserver_call("GET", "/_matrix/client/v3/account/whoami", token)
        if status != 200 or not isinstance(answer, dict):
            errcode = answer.get("errcode") if isinstance(answer, dict) else None
            await connection.send({"t": "auth_error", "reason": errcode or f"HTTP {status}"})
            return
        connection.token = token
        connection.user_id = answer.get("user_id")
        connection.device_id = answer.get("device_id")
        connection.authenticated.set()
        log.info("connection %d is %s/%s", connection.id, connection.user_id, connection.device_id)
        await connection.send({"t": "auth_ok", "user_id": connection.user_id, "device_id": connection.device_id})

    async def relay_request(self, connection, frame):
        # Requests sent before "auth_ok" wait for it.
        await connection.authenticated.wait()
        request_id = frame.get("id")
        method = frame.get("method")
        path = frame.get("path")
        if not isinstance(method, str) or not isinstance(path, str) or not path.startswith("/_matrix/"):
            await connection.send({"t": "resp", "id": request_id, "status": 400,
                                   "body": {"errcode": "M_UNRECOGNIZED", "error": "bad req frame"}})
            return
        body = frame.get("body") if isinstance(frame.get("body"), dict) else None
        await connection.wait_if_held(method, path)
        try:
            status, answer = await self.homeserver_call(method, path, connection.token, body)
        except aiohttp.ClientError as error:
            status, answer = 502, {"errcode": "M_UNKNOWN", "error": f"homeserver unreachable: {error}"}
        response = {"t": "resp", "id": request_id, "status": status}
        if answer is not None:
            response["body"] = answer
        await connection.send(response)

    # The sync stream.

    def start_sync(self, connection, frame):
        body = frame.get("body")
        connection.sync_body = body if isinstance(body, dict) else {}
        connection.pos = frame.get("pos") if isinstance(frame.get("pos"), str) else None
        connection.to_device_pos = frame.get("to_device_pos") if isinstance(frame.get("to_device_pos"), str) else None
        connection.sync_starts.append({"pos": connection.pos, "to_device_pos": connection.to_device_pos})
        if connection.sync_task:
            connection.sync_task.cancel()
        connection.sync_task = connection.spawn(self.sync_loop(connection))

    def acknowledge(self, connection, frame):
        pos = frame.get("pos")
        to_device_pos = frame.get("to_device_pos")
        connection.acks.append({"pos": pos, "to_device_pos": to_device_pos})
        if isinstance(pos, str):
            connection.pos = pos
        if isinstance(to_device_pos, str):
            connection.to_device_pos = to_device_pos
        if pos == connection.awaited_pos:
            connection.acked.set()

    def sync_request_body(self, connection):
        body = copy.deepcopy(connection.sync_body)
        extensions = body.setdefault("extensions", {})
        to_device = extensions.setdefault("to_device", {})
        to_device["enabled"] = True
        if connection.to_device_pos is not None:
            to_device["since"] = connection.to_device_pos
        else:
            to_device.pop("since", None)
        return body

    async def sync_loop(self, connection):
        await connection.authenticated.wait()
        while connection.open:
            self.apply_reset(connection)
            params = {"timeout": str(POLL_TIMEOUT_MS)}
            if connection.pos is not None:
                params["pos"] = connection.pos
            try:
                status, answer = await self.homeserver_call(
                    "POST", SYNC_PATH, connection.token, self.sync_request_body(connection), params,
                    timeout=POLL_TIMEOUT_MS / 1000 + 30)
            except (aiohttp.ClientError, asyncio.TimeoutError) as error:
                log.info("connection %d: sync poll failed: %s", connection.id, error)
                await asyncio.sleep(1)
                continue
            if status == 400 and isinstance(answer, dict) and answer.get("errcode") == "M_UNKNOWN_POS":
                # The homeserver forgot this position: the client starts its room sync afresh.
                connection.pos = None
                await connection.send({"t": "sync_reset", "reason": "unknown_pos", "cursors": ["pos"]})
                continue
            if status != 200 or not isinstance(answer, dict):
                log.info("connection %d: sync poll answered %s: %s", connection.id, status, answer)
                await asyncio.sleep(1)
                continue
            frame = {key: value for key, value in answer.items() if key != "lists"}
            frame["t"] = "sync"
            next_batch = (answer.get("extensions") or {}).get("to_device", {}).get("next_batch")
            if isinstance(next_batch, str):
                frame["to_device_pos"] = next_batch
            connection.awaited_pos = frame.get("pos")
            connection.acked.clear()
            if not await connection.send(frame):
                return
            connection.frames_sent += 1
            if connection.drop_after_event_from and has_event_from(frame, connection.drop_after_event_from):
                log.info("connection %d: cut after a frame with an event of %s", connection.id,
                         connection.drop_after_event_from)
                connection.drop_after_event_from = None
                # The task that closes the connection cancels this loop, so it runs on its own.
                asyncio.get_running_loop().create_task(self.cut_after_flush(connection))
                return
            # The next poll starts where the client says it has got to (or afresh after a reset).
            await connection.acked.wait()

    async def cut_after_flush(self, connection):
        """Cuts the connection once the frames sent have left for the client (at most a second)."""
        transport = connection.transport
        for _ in range(100):
            if transport is None or transport.is_closing() or transport.get_write_buffer_size() == 0:
                break
            await asyncio.sleep(0.01)
        await self.close_connection(connection, abort=True)

    def apply_reset(self, connection):
        cursors = connection.reset_cursors
        if cursors is None:
            return
        connection.reset_cursors = None
        if "pos" in cursors:
            connection.pos = None
        if "to_device_pos" in cursors:
            connection.to_device_pos = None

    # Fault controls.

    def selected(self, selector):
        return [c for c in self.connections if c.open and c.user_id and c.matches(selector)]

    async def control_drop(self, request):
        selector = await read_json_object(request)
        abort = selector.get("how", "abort") == "abort"
        dropped = self.selected(selector)
        for connection in dropped:
            await self.close_connection(connection, abort=abort)
        return json_response({"dropped": [c.id for c in dropped]})

    async def control_sync_reset(self, request):
        selector = await read_json_object(request)
        cursors = selector.get("cursors", ["pos", "to_device_pos"])
        reason = selector.get("reason", "test")
        targets = self.selected(selector)
        for connection in targets:
            await connection.send({"t": "sync_reset", "reason": reason, "cursors": cursors})
            # The loop goes on from scratch for the named positions, on the same socket; a poll
            # under way is given up rather than waited out.
            connection.reset_cursors = cursors
            connection.acked.set()
            if connection.sync_task and not connection.sync_task.done():
                connection.sync_task.cancel()
                connection.sync_task = connection.spawn(self.sync_loop(connection))
        return json_response({"reset": [c.id for c in targets]})

    async def control_drop_after_event(self, request):
        selector = await read_json_object(request)
        sender = selector.get("sender")
        if not isinstance(sender, str) or not sender:
            return json_response({"error": "sender missing"}, status=400)
        armed = self.selected(selector)
        for connection in armed:
            connection.drop_after_event_from = sender
        return json_response({"armed": [c.id for c in armed]})

    async def control_hold(self, request):
        selector = await read_json_object(request)
        path_contains = selector.get("path_contains")
        if not isinstance(path_contains, str) or not path_contains:
            return json_response({"error": "path_contains missing"}, status=400)
        method = selector.get("method") if isinstance(selector.get("method"), str) else None
        holding = self.selected(selector)
        for connection in holding:
            connection.hold_rule = (method, path_contains)
            connection.released = asyncio.Event()
        return json_response({"holding": [c.id for c in holding]})

    async def control_release(self, request):
        selector = await read_json_object(request)
        released = self.selected(selector)
        count = 0
        for connection in released:
            count += len(connection.held)
            connection.hold_rule = None
            connection.released.set()
        return json_response({"released": count})

    async def control_send(self, request, frame):
        targets = self.selected(await read_json_object(request))
        for connection in targets:
            await connection.send(frame)
        return json_response({"sent": [c.id for c in targets]})

    async def control_status(self, request):
        return json_response({"connections": [c.status() for c in self.connections]})

    # Media and anything else under /_matrix/ that reaches the port as plain HTTP.

    async def relay_http(self, request):
        url = URL(self.homeserver + request.raw_path, encoded=True)
        headers = {name: request.headers[name] for name in RELAYED_REQUEST_HEADERS if name in request.headers}
        data = await request.read() if request.can_read_body else None
        async with self.http.request(request.method, url, headers=headers, data=data,
                                     timeout=aiohttp.ClientTimeout(total=120)) as answer:
            body = await answer.read()
            kept = {name: answer.headers[name] for name in RELAYED_ANSWER_HEADERS if name in answer.headers}
            return web.Response(status=answer.status, body=body, headers=kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--homeserver", required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()

    gateway = Gateway(args.homeserver)
    app = web.Application(client_max_size=MAX_MESSAGE_BYTES)
    app.on_startup.append(gateway.start)
    app.on_shutdown.append(gateway.stop)
    app.router.add_get("/ws", gateway.websocket)
    app.router.add_post("/_test/drop", gateway.control_drop)
    app.router.add_post("/_test/sync_reset", gateway.control_sync_reset)
    app.router.add_post("/_test/drop_after_event", gateway.control_drop_after_event)
    app.router.add_post("/_test/hold", gateway.control_hold)
    app.router.add_post("/_test/release", gateway.control_release)
    app.router.add_post("/_test/ui_ping", lambda request: gateway.control_send(request, {"t": "ui_ping"}))
    app.router.add_post("/_test/reauth", lambda request: gateway.control_send(request, {"t": "reauth"}))
    app.router.add_get("/_test/status", gateway.control_status)
    app.router.add_route("*", "/_matrix/{tail:.*}", gateway.relay_http)

    async def run():
        runner, port = await start_site(app)
        announce_ready(args.ready_file, port, ws_url=f"ws://127.0.0.1:{port}/ws")
        log.info("gateway on port %d relaying to %s", port, args.homeserver)
        await run_forever(runner)

    asyncio.run(run())


if __name__ == "__main__":
    main()
