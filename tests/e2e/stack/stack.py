"""Starts and stops the local end-to-end stack: homeserver, gateway, registrar and plug-in peer.

  stack.py start [--dir DIR] [--json]   fresh homeserver and servers; prints the pairing code
  stack.py code  [--dir DIR]            prints another pairing code
  stack.py status [--dir DIR]           prints the running stack's state
  stack.py stop  [--dir DIR]            stops everything the start left running

With --owner-pid PID, start also leaves a watcher that stops the stack once PID has ended, so a
test that dies never leaves servers behind.

Everything binds to 127.0.0.1 on free ports. DIR holds the state (state.json), the logs and the
homeserver's database; a start wipes it.
"""

import argparse
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time

import homeserver
from common import LOOPBACK, write_json_atomically
from homeserver import http_json

HERE = os.path.dirname(os.path.abspath(__file__))
PERSON = "person"
PLUGIN = "plugin"
READY_TIMEOUT_SECONDS = 60
STOP_GRACE_SECONDS = 10
STACK_MARK = ".kestrel9-e2e-stack"


class StackError(Exception):
    pass


def default_dir():
    cache = os.environ.get("KESTREL9_E2E_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "kestrel9-e2e")
    return os.path.join(cache, "run")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def read_state(run_dir):
    try:
        with open(os.path.join(run_dir, "state.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return None


def is_running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie left by a start that has exited counts as ended.
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as handle:
            return handle.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return True


def started_by_this_stack(pid, run_dir):
    """Only processes whose command line names this run folder are ours to stop."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            return run_dir.encode() in handle.read()
    except OSError:
        return False


def log_tail(path, lines=30):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return "".join(handle.readlines()[-lines:])
    except OSError:
        return "(no log)"


class Launcher:
    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.pids = {}

    def spawn(self, name, argv):
        log = open(os.path.join(self.run_dir, f"{name}.log"), "ab")
        process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   cwd=self.run_dir, start_new_session=True)
        log.close()
        self.pids[name] = process.pid
        return process

    def python(self, name, script, *arguments):
        ready_file = os.path.join(self.run_dir, f"{name}.ready.json")
        process = self.spawn(name, [sys.executable, os.path.join(HERE, script), "--ready-file", ready_file,
                                    *arguments])
        return process, ready_file

    def wait_ready(self, name, process, ready_file):
        deadline = time.monotonic() + READY_TIMEOUT_SECONDS
        while time.monotonic() < deadline:
            if os.path.exists(ready_file):
                with open(ready_file, encoding="utf-8") as handle:
                    return json.load(handle)
            if process.poll() is not None:
                break
            time.sleep(0.05)
        raise StackError(f"{name} did not come up; its log ends with:\n"
                         + log_tail(os.path.join(self.run_dir, f"{name}.log")))


def write_secret(run_dir, name):
    path = os.path.join(run_dir, name)
    secret = secrets.token_urlsafe(24)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as handle:
        handle.write(secret)
    return path, secret


def new_code(registrar_url):
    status, answer = http_json("POST", registrar_url + "/_test/codes", {})
    if status != 200:
        raise StackError(f"registrar refused a new code: HTTP {status}")
    return answer["code"]


def start(run_dir, owner_pid=None):
    began = time.monotonic()
    previous = read_state(run_dir)
    if previous and any(is_running(pid) and started_by_this_stack(pid, run_dir)
                        for pid in previous.get("pids", {}).values()):
        raise StackError(f"a stack is already running in {run_dir}; stop it first")
    if os.path.isdir(run_dir) and os.listdir(run_dir) and not os.path.exists(os.path.join(run_dir, STACK_MARK)):
        raise StackError(f"{run_dir} holds files of something else; give the stack a folder of its own")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir, mode=0o700)
    # A later start wipes only a folder that carries this mark.
    open(os.path.join(run_dir, STACK_MARK), "w", encoding="utf-8").close()
    launcher = Launcher(run_dir)
    try:
        port = free_port()
        config_path, shared_secret = homeserver.write_config(run_dir, port)
        synapse = launcher.spawn("synapse", [sys.executable, "-m", "synapse.app.homeserver", "-c", config_path])
        base = f"http://{LOOPBACK}:{port}"
        if not homeserver.wait_until_up(base, lambda: synapse.poll() is None, READY_TIMEOUT_SECONDS):
            raise StackError("the homeserver did not come up; its log ends with:\n"
                             + log_tail(os.path.join(run_dir, "synapse.log")))
        person_password_file, person_password = write_secret(run_dir, "person.password")
        plugin_password_file, plugin_password = write_secret(run_dir, "plugin.password")
        person = homeserver.register_user(base, shared_secret, PERSON, person_password)
        plugin = homeserver.register_user(base, shared_secret, PLUGIN, plugin_password)

        gateway = launcher.wait_ready("gateway", *launcher.python("gateway", "gateway.py", "--homeserver", base))
        registrar = launcher.wait_ready("registrar", *launcher.python(
            "registrar", "registrar.py", "--homeserver", base, "--gateway-url", gateway["ws_url"],
            "--user", PERSON, "--password-file", person_password_file))
        peer = launcher.wait_ready("peer", *launcher.python(
            "peer", "peer.py", "--homeserver", base, "--user-id", plugin, "--password-file", plugin_password_file,
            "--person", person, "--registrar", registrar["url"], "--store", os.path.join(run_dir, "peer-store")))

        state = {
            "run_dir": run_dir,
            "homeserver": base,
            "server_name": homeserver.SERVER_NAME,
            "person": person,
            "plugin": plugin,
            "gateway": gateway,
            "registrar": registrar,
            "peer": peer,
            "code": new_code(registrar["url"]),
            "pids": launcher.pids,
            "started_in_seconds": round(time.monotonic() - began, 1),
        }
        if owner_pid:
            launcher.spawn("watcher", [sys.executable, os.path.abspath(__file__), "watch", "--dir", run_dir,
                                       "--owner-pid", str(owner_pid)])
            state["pids"] = launcher.pids
        write_json_atomically(os.path.join(run_dir, "state.json"), state)
        return state
    except BaseException:
        stop_pids(launcher.pids, run_dir)
        raise


def stop_pids(pids, run_dir):
    ours = {name: pid for name, pid in pids.items() if is_running(pid) and started_by_this_stack(pid, run_dir)}
    for pid in ours.values():
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + STOP_GRACE_SECONDS
    while time.monotonic() < deadline and any(is_running(pid) for pid in ours.values()):
        time.sleep(0.05)
    for pid in ours.values():
        if is_running(pid):
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    return sorted(ours)


def watch(run_dir, owner_pid):
    """Stops the stack once its owner has ended (or once the stack was stopped some other way)."""
    me = os.getpid()
    # The start writes the state just after it has started this watcher.
    deadline = time.monotonic() + READY_TIMEOUT_SECONDS
    while read_state(run_dir) is None and time.monotonic() < deadline:
        time.sleep(0.1)
    while is_running(owner_pid):
        state = read_state(run_dir)
        if state is None or not any(is_running(pid) for name, pid in state["pids"].items() if pid != me):
            return
        time.sleep(1)
    state = read_state(run_dir)
    if state:
        stop_pids({name: pid for name, pid in state["pids"].items() if pid != me}, run_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["start", "stop", "status", "code", "watch"])
    parser.add_argument("--dir", default=default_dir())
    parser.add_argument("--json", action="store_true", help="print the whole state as one JSON line")
    parser.add_argument("--owner-pid", type=int, help="stop the stack once this process has ended")
    args = parser.parse_args()
    run_dir = os.path.abspath(args.dir)

    try:
        if args.command == "start":
            state = start(run_dir, args.owner_pid)
            if args.json:
                print(json.dumps(state))
            else:
                print(f"kestrel9 e2e stack up in {state['started_in_seconds']} s ({run_dir})")
                print(f"  homeserver {state['homeserver']}   person {state['person']}   plug-in {state['plugin']}")
                print(f"  gateway    {state['gateway']['ws_url']}")
                print(f"  registrar  {state['registrar']['url']}   (KESTREL9_REGISTRAR_URL)")
                print(f"pairing code: {state['code']}")
        elif args.command == "watch":
            watch(run_dir, args.owner_pid)
        elif args.command == "code":
            state = read_state(run_dir)
            if not state:
                raise StackError(f"no stack in {run_dir}")
            print(new_code(state["registrar"]["url"]))
        elif args.command == "status":
            state = read_state(run_dir)
            if not state:
                raise StackError(f"no stack in {run_dir}")
            state["running"] = {name: is_running(pid) for name, pid in state["pids"].items()}
            print(json.dumps(state, indent=None if args.json else 2))
        else:
            state = read_state(run_dir)
            stopped = stop_pids(state.get("pids", {}), run_dir) if state else []
            print("stopped: " + (", ".join(stopped) if stopped else "nothing was running"))
    except StackError as error:
        print(f"e2e stack: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
