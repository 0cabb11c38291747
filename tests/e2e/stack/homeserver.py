"""The homeserver of the stack: its generated configuration and the accounts it starts with."""

import hashlib
import hmac
import json
import os
import secrets
import time
import urllib.error
import urllib.request

from common import LOOPBACK

SERVER_NAME = "localhost"

# Limits that a test's bursts of logins, keys and messages would otherwise run into.
_UNLIMITED = {"per_second": 10000, "burst_count": 100000}
_RATE_LIMITS = {
    "rc_message": _UNLIMITED,
    "rc_registration": _UNLIMITED,
    "rc_login": {"address": _UNLIMITED, "account": _UNLIMITED, "failed_attempts": _UNLIMITED},
    "rc_joins": {"local": _UNLIMITED, "remote": _UNLIMITED},
    "rc_joins_per_room": _UNLIMITED,
    "rc_invites": {"per_room": _UNLIMITED, "per_user": _UNLIMITED, "per_issuer": _UNLIMITED},
    "rc_key_requests": _UNLIMITED,
    "rc_3pid_validation": _UNLIMITED,
    "rc_admin_redaction": _UNLIMITED,
    "rc_media_create": _UNLIMITED,
    "rc_room_creation": _UNLIMITED,
    "rc_delayed_event_mgmt": _UNLIMITED,
    "rc_presence": {"per_user": _UNLIMITED},
}


def write_config(run_dir, port):
    """Writes homeserver.yaml (JSON is YAML), its log config and signing key; returns the config path."""
    from signedjson.key import generate_signing_key, write_signing_keys

    key_path = os.path.join(run_dir, "signing.key")
    with open(key_path, "w", encoding="utf-8") as handle:
        write_signing_keys(handle, [generate_signing_key("e2e")])

    log_config_path = os.path.join(run_dir, "synapse.log.yaml")
    log_config = {
        "version": 1,
        "formatters": {"plain": {"format": "%(asctime)s %(name)s %(levelname)s %(message)s"}},
        "handlers": {
            "file": {
                "class": "logging.FileHandler",
                "formatter": "plain",
                "filename": os.path.join(run_dir, "synapse.log"),
            }
        },
        "loggers": {"synapse.access": {"level": "WARNING"}},
        "root": {"level": "INFO", "handlers": ["file"]},
        "disable_existing_loggers": False,
    }
    with open(log_config_path, "w", encoding="utf-8") as handle:
        json.dump(log_config, handle, indent=2)

    config = {
        "server_name": SERVER_NAME,
        "public_baseurl": f"http://{LOOPBACK}:{port}/",
        "pid_file": os.path.join(run_dir, "synapse.pid"),
        "listeners": [
            {
                "port": port,
                "bind_addresses": [LOOPBACK],
                "type": "http",
                "tls": False,
                "x_forwarded": False,
                "resources": [{"names": ["client"], "compress": False}],
            }
        ],
        "database": {"name": "sqlite3", "args": {"database": os.path.join(run_dir, "homeserver.db")}},
        "log_config": log_config_path,
        "media_store_path": os.path.join(run_dir, "media_store"),
        "signing_key_path": key_path,
        "registration_shared_secret": secrets.token_hex(32),
        "macaroon_secret_key": secrets.token_hex(32),
        "form_secret": secrets.token_hex(32),
        "report_stats": False,
        "enable_registration": False,
        "enable_metrics": False,
        "url_preview_enabled": False,
        "presence": {"enabled": False},
        # No federation: no server is asked for keys, and no domain may federate.
        "trusted_key_servers": [],
        "suppress_key_server_warning": True,
        "federation_domain_whitelist": [],
        # Simplified sliding sync, which the test gateway relays.
        "experimental_features": {"msc3575_enabled": True},
        # An invited client reads the room's kind before it joins.
        "room_prejoin_state": {"additional_event_types": ["kestrel9.room_kind"]},
    }
    config.update(_RATE_LIMITS)
    path = os.path.join(run_dir, "homeserver.yaml")
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(config, handle, indent=2)
    return path, config["registration_shared_secret"]


# Loopback calls never go through a proxy named in the environment.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def http_json(method, url, body=None, token=None, timeout=30):
    """One JSON call to a loopback server: (status, decoded body or {})."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method)
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    try:
        with _OPENER.open(request, timeout=timeout) as answer:
            status, raw = answer.status, answer.read()
    except urllib.error.HTTPError as error:
        status, raw = error.code, error.read()
    try:
        return status, json.loads(raw or b"{}")
    except ValueError:
        return status, {}


def wait_until_up(base_url, is_alive, timeout=60):
    """Waits for the homeserver's health check; False when it died or did not answer in time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not is_alive():
            return False
        try:
            with _OPENER.open(base_url + "/health", timeout=2) as answer:
                if answer.status == 200:
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def register_user(base_url, shared_secret, localpart, password, admin=False):
    """Registers an account through the shared-secret registration; returns its user id."""
    status, nonce = http_json("GET", base_url + "/_synapse/admin/v1/register")
    if status != 200:
        raise RuntimeError(f"registration nonce: HTTP {status}")
    role = "admin" if admin else "notadmin"
    # The MAC covers the four parts separated by NULs, without a trailing one.
    message = b"\x00".join(part.encode() for part in (nonce["nonce"], localpart, password, role))
    body = {
        "nonce": nonce["nonce"],
        "username": localpart,
        "password": password,
        "admin": admin,
        "mac": hmac.new(shared_secret.encode(), message, hashlib.sha1).hexdigest(),
    }
    status, answer = http_json("POST", base_url + "/_synapse/admin/v1/register", body)
    if status != 200:
        raise RuntimeError(f"registering {localpart}: HTTP {status} {answer}")
    return answer["user_id"]
