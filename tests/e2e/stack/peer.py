"""The plug-in peer for tests, on an independent end-to-end encryption client (matrix-nio with libolm).

On start it logs in as the plug-in's account, creates the encrypted control room (room kind
"control") and one session room, and invites the person. Then it:
  - answers the control commands "session.new", "session.rename", "session.delete" and
    "device.pair_start" with "kestrel9.command_result" messages (and "kestrel9.pair_status" once a
    code it handed out is redeemed or expires);
  - replies to text in session rooms with "echo: <text>", and to an encrypted image with
    "image sha256=<hex of the clear bytes> size=<bytes>" after downloading and decrypting it.

Control for tests: GET /state, GET /devices?user_id=, POST /send_text {"room_id","body"},
POST /send_image {"room_id","data_base64","mimetype","name"}, POST /send_tool
{"room_id","tool_id","name"} (a tool-call announcement), and POST /stream {"room_id","body"} to
stream a reply in steps as the plug-in does: without "stream_id" it sends the reply's first text
("kestrel9.push" false), with "stream_id" (the first event's id) an "m.replace" edit carrying the
whole text so far, "kestrel9.push" true when "final" is. The push flag and the relation travel in
the event's unencrypted content, beside the ciphertext.
"""

import argparse
import asyncio
import base64
import hashlib
import io
import logging
import os
import uuid

import aiohttp
from aiohttp import web
from nio import (AsyncClient, AsyncClientConfig, Api, Event, MegolmEvent, RoomEncryptedImage, RoomSendResponse,
                 SyncResponse)
from nio.crypto.attachments import decrypt_attachment

from common import announce_ready, json_response, read_json_object, run_forever, setup_logging, start_site

log = setup_logging("peer")
# nio narrates every event it handles; only its warnings matter here.
logging.getLogger("nio").setLevel(logging.WARNING)

MEGOLM = {"algorithm": "m.megolm.v1.aes-sha2"}
PAIR_CODE_TTL_SECONDS = 600
PAIR_POLL_SECONDS = 0.5


def state_event(event_type, content, state_key=""):
    return {"type": event_type, "state_key": state_key, "content": content}


class Peer:
    def __init__(self, client, person, registrar):
        self.client = client
        self.person = person
        self.registrar = registrar.rstrip("/")
        self.control_room_id = None
        self.session_room_ids = []
        self.received = []
        self.sent = []
        self.undecrypted = []
        self.send_lock = asyncio.Lock()
        self.tasks = set()
        self.http = None

    def spawn(self, coroutine):
        task = asyncio.get_running_loop().create_task(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    # Rooms.

    async def create_room(self, name, kind=None):
        initial_state = [state_event("m.room.encryption", MEGOLM)]
        if kind:
            initial_state.append(state_event("kestrel9.room_kind", {"kind": kind}))
        answer = await self.client.room_create(name=name, invite=[self.person], initial_state=initial_state)
        if not hasattr(answer, "room_id"):
            raise RuntimeError(f"creating room {name}: {answer}")
        log.info("created room %s (%s) and invited %s", answer.room_id, name, self.person)
        return answer.room_id

    async def setup(self):
        self.control_room_id = await self.create_room("Control", kind="control")
        self.session_room_ids.append(await self.create_room("Session 1"))
        # The rooms exist in nio's own state only after a sync.
        await self.client.sync(timeout=0, full_state=True)

    # Sending.

    async def send(self, room_id, content, outer=None):
        """Sends an m.room.message; `outer` holds keys for the unencrypted content beside the ciphertext."""
        async with self.send_lock:
            if self.client.should_query_keys:
                await self.client.keys_query()
            if outer:
                answer = await self.send_with_outer(room_id, content, outer)
            else:
                answer = await self.client.room_send(room_id, "m.room.message", content,
                                                     ignore_unverified_devices=True)
        event_id = getattr(answer, "event_id", None)
        self.sent.append({"room_id": room_id, "event_id": event_id, "content": content})
        if event_id is None:
            log.info("send to %s failed: %s", room_id, answer)
        return event_id

    async def send_with_outer(self, room_id, content, outer):
        # room_send would put every key under the encryption; the same steps, with the outer keys
        # added to the encrypted event's content.
        if not self.client.rooms[room_id].members_synced:
            await self.client.joined_members(room_id)
            if self.client.should_query_keys:
                await self.client.keys_query()
        if self.client.olm.should_share_group_session(room_id):
            await self.client.share_group_session(room_id, ignore_unverified_devices=True)
        event_type, encrypted = self.client.encrypt(room_id, "m.room.message", content)
        encrypted.update(outer)
        method, path, data = Api.room_send(self.client.access_token, room_id, event_type, encrypted, uuid.uuid4())
        return await self.client._send(RoomSendResponse, method, path, data, (room_id,))

    async def send_stream_step(self, room_id, body, stream_id=None, final=False):
        if stream_id is None:
            return await self.send(room_id, {"msgtype": "m.text", "body": body}, outer={"kestrel9.push": False})
        text = {"msgtype": "m.text", "body": body}
        content = dict(text, body="* " + body)
        content["m.new_content"] = text
        # nio copies the relation beside the ciphertext itself.
        content["m.relates_to"] = {"rel_type": "m.replace", "event_id": stream_id}
        return await self.send(room_id, content, outer={"kestrel9.push": bool(final)})

    async def send_result(self, command, **fields):
        content = {"msgtype": "kestrel9.command_result", "command": command}
        content.update(fields)
        return await self.send(self.control_room_id, content)

    async def send_image(self, room_id, data, mimetype, name):
        upload, keys = await self.client.upload(
            io.BytesIO(data), content_type=mimetype, filename=name, encrypt=True, filesize=len(data))
        if not hasattr(upload, "content_uri"):
            raise RuntimeError(f"upload failed: {upload}")
        encrypted_file = {
            "v": "v2",
            "url": upload.content_uri,
            "key": keys["key"],
            "iv": keys["iv"],
            "hashes": keys["hashes"],
        }
        content = {"msgtype": "m.image", "body": name, "file": encrypted_file,
                   "info": {"mimetype": mimetype, "size": len(data)}}
        return await self.send(room_id, content)

    # Receiving.

    async def on_event(self, room, event):
        if isinstance(event, MegolmEvent):
            self.undecrypted.append((room.room_id, event))
            return
        await self.take(room.room_id, event)

    async def retry_undecrypted(self, response):
        pending, self.undecrypted = self.undecrypted, []
        for room_id, event in pending:
            try:
                clear = self.client.decrypt_event(event)
            except Exception:  # noqa: BLE001 - nio raises several kinds for a missing key
                self.undecrypted.append((room_id, event))
                continue
            await self.take(room_id, clear)

    async def take(self, room_id, event):
        if event.sender == self.client.user_id or event.source.get("type") != "m.room.message":
            return
        content = event.source.get("content", {})
        self.received.append({
            "room_id": room_id,
            "event_id": event.event_id,
            "sender": event.sender,
            "encrypted": bool(getattr(event, "decrypted", False)),
            "content": content,
        })
        if room_id == self.control_room_id:
            if content.get("msgtype") == "kestrel9.command":
                self.spawn(self.answer_command(content))
        elif room_id in self.session_room_ids:
            if isinstance(event, RoomEncryptedImage):
                self.spawn(self.answer_image(room_id, event))
            elif content.get("msgtype") == "m.text":
                self.spawn(self.send(room_id, {"msgtype": "m.text", "body": "echo: " + str(content.get("body"))}))

    async def answer_image(self, room_id, event):
        download = await self.client.download(mxc=event.url)
        if not hasattr(download, "body"):
            await self.send(room_id, {"msgtype": "m.text", "body": f"image download failed: {download}"})
            return
        clear = decrypt_attachment(download.body, event.key["k"], event.hashes["sha256"], event.iv)
        digest = hashlib.sha256(clear).hexdigest()
        await self.send(room_id, {"msgtype": "m.text", "body": f"image sha256={digest} size={len(clear)}"})

    # Control commands.

    async def answer_command(self, content):
        command = content.get("command")
        try:
            if command == "session.new":
                title = content.get("title") or f"Session {len(self.session_room_ids) + 1}"
                room_id = await self.create_room(title)
                self.session_room_ids.append(room_id)
                await self.send_result(command, ok=True, room_id=room_id)
            elif command == "session.rename":
                room_id = content.get("room_id")
                await self.client.room_put_state(room_id, "m.room.name", {"name": content.get("title", "")})
                await self.send_result(command, ok=True, room_id=room_id)
            elif command == "session.delete":
                room_id = content.get("room_id")
                await self.send_result(command, ok=True, room_id=room_id)
                if room_id in self.session_room_ids:
                    self.session_room_ids.remove(room_id)
                    await self.client.room_leave(room_id)
            elif command == "device.pair_start":
                await self.start_pairing()
            else:
                await self.send_result(command or "", ok=False, error=f"Unknown command {command}")
        except Exception as error:  # noqa: BLE001 - every failure becomes a failed result
            log.exception("command %s failed", command)
            await self.send_result(command or "", ok=False, error=str(error))

    async def start_pairing(self):
        async with self.http.post(self.registrar + "/_test/codes", json={"ttl_seconds": PAIR_CODE_TTL_SECONDS}) as answer:
            code = (await answer.json())["code"]
        pair_id = str(uuid.uuid4())
        await self.send_result("device.pair_start", ok=True, code=code, pair_id=pair_id)
        self.spawn(self.watch_pairing(code, pair_id))

    async def watch_pairing(self, code, pair_id):
        while True:
            await asyncio.sleep(PAIR_POLL_SECONDS)
            async with self.http.get(f"{self.registrar}/_test/codes/{code}") as answer:
                state = (await answer.json()).get("state")
            if state == "redeemed":
                await self.send(self.control_room_id,
                                {"msgtype": "kestrel9.pair_status", "pair_id": pair_id, "state": "completed"})
                return
            if state == "expired":
                await self.send(self.control_room_id,
                                {"msgtype": "kestrel9.pair_status", "pair_id": pair_id, "state": "expired"})
                return

    # Control for tests.

    async def control_state(self, request):
        return json_response({
            "user_id": self.client.user_id,
            "device_id": self.client.device_id,
            "control_room_id": self.control_room_id,
            "session_room_ids": self.session_room_ids,
            "received": self.received,
            "sent": self.sent,
            "undecrypted": len(self.undecrypted),
        })

    async def control_devices(self, request):
        user_id = request.query.get("user_id", self.person)
        self.client.users_for_key_query.add(user_id)
        await self.client.keys_query()
        devices = sorted(self.client.device_store.active_user_devices(user_id), key=lambda d: d.id)
        return json_response({"devices": [{"device_id": d.id, "ed25519": d.ed25519} for d in devices]})

    async def control_send_text(self, request):
        body = await read_json_object(request)
        event_id = await self.send(body["room_id"], {"msgtype": "m.text", "body": body["body"]})
        return json_response({"event_id": event_id})

    async def control_send_tool(self, request):
        body = await read_json_object(request)
        tool = {"tool_id": body["tool_id"], "name": body["name"]}
        event_id = await self.send(body["room_id"],
                                   {"msgtype": "kestrel9.tool", "body": body["name"], "kestrel9.tool": tool})
        return json_response({"event_id": event_id})

    async def control_stream(self, request):
        body = await read_json_object(request)
        event_id = await self.send_stream_step(body["room_id"], body["body"], body.get("stream_id"),
                                               body.get("final", False))
        return json_response({"event_id": event_id})

    async def control_send_image(self, request):
        body = await read_json_object(request)
        data = base64.b64decode(body["data_base64"])
        event_id = await self.send_image(body["room_id"], data, body.get("mimetype", "image/png"),
                                         body.get("name", "image.png"))
        return json_response({"event_id": event_id})


async def run(args):
    with open(args.password_file, encoding="utf-8") as handle:
        password = handle.read().strip()
    os.makedirs(args.store, exist_ok=True)
    config = AsyncClientConfig(encryption_enabled=True, store_sync_tokens=True)
    client = AsyncClient(args.homeserver, args.user_id, store_path=args.store, config=config)
    login = await client.login(password=password, device_name="plug-in peer")
    if not hasattr(login, "access_token"):
        raise SystemExit(f"peer login failed: {login}")
    # The first sync uploads the device's keys; rooms come after, so the person can reach it.
    await client.sync(timeout=0, full_state=True)
    if client.should_upload_keys:
        await client.keys_upload()

    peer = Peer(client, args.person, args.registrar)
    peer.http = aiohttp.ClientSession()
    await peer.setup()
    client.add_event_callback(peer.on_event, Event)
    client.add_response_callback(peer.retry_undecrypted, SyncResponse)

    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_get("/state", peer.control_state)
    app.router.add_get("/devices", peer.control_devices)
    app.router.add_post("/send_text", peer.control_send_text)
    app.router.add_post("/send_image", peer.control_send_image)
    app.router.add_post("/send_tool", peer.control_send_tool)
    app.router.add_post("/stream", peer.control_stream)
    runner, port = await start_site(app)
    announce_ready(args.ready_file, port, user_id=client.user_id, device_id=client.device_id,
                   control_room_id=peer.control_room_id, session_room_ids=peer.session_room_ids)
    log.info("peer %s/%s on port %d", client.user_id, client.device_id, port)

    sync = asyncio.get_running_loop().create_task(client.sync_forever(timeout=10000))
    try:
        await run_forever(runner)
    finally:
        sync.cancel()
        await peer.http.close()
        await client.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--homeserver", required=True)
    parser.add_argument("--user-id", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--person", required=True, help="user id of the person the peer serves")
    parser.add_argument("--registrar", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--ready-file", required=True)
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
