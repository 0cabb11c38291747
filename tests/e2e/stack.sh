#!/usr/bin/env bash
# The local end-to-end stack: homeserver, test gateway, test registrar and plug-in peer on 127.0.0.1.
#
#   tests/e2e/stack.sh start [--dir DIR] [--json]   fresh stack; prints the pairing code
#   tests/e2e/stack.sh code  [--dir DIR]            another pairing code
#   tests/e2e/stack.sh status [--dir DIR]
#   tests/e2e/stack.sh stop  [--dir DIR]
#
# The first start installs the stack's Python packages (stack/requirements.txt, every version pinned by
# stack/constraints.txt, from PyPI) into a virtual environment under $KESTREL9_E2E_CACHE (default
# ~/.cache/kestrel9-e2e), reused until those files change. DIR defaults to $KESTREL9_E2E_CACHE/run.
# Exit status 77: the packages could not be installed (for example no network to PyPI).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${KESTREL9_E2E_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel9-e2e}
export KESTREL9_E2E_CACHE=$cache
requirements=$here/stack/requirements.txt
constraints=$here/stack/constraints.txt
venv=$cache/venv
stamp=$venv/.requirements.sha256
wanted=$(cat "$requirements" "$constraints" | sha256sum | cut -d' ' -f1)

# Debian's interpreter (python3-venv, see tools/install-deps.sh) unless told otherwise.
python=${KESTREL9_E2E_PYTHON:-}
if [ -z "$python" ]; then
  if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; else python=python3; fi
fi

# Each step is chained: errexit does not apply inside the negated test that runs this.
install() {
  rm -rf "$venv" &&
    "$python" -m venv "$venv" &&
    "$venv/bin/pip" install --disable-pip-version-check --no-input -r "$requirements" -c "$constraints" &&
    echo "$wanted" >"$stamp"
}

mkdir -p "$cache"
# One install at a time when several stacks start together.
exec 9>"$cache/install.lock"
flock 9
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  echo "e2e stack: installing the stack's Python packages into $venv (first run)" >&2
  started=$SECONDS
  if ! (install) >"$cache/install.log" 2>&1; then
    echo "e2e stack: cannot install the stack's Python packages from PyPI; see $cache/install.log:" >&2
    tail -n 5 "$cache/install.log" >&2
    rm -rf "$venv"
    exit 77
  fi
  echo "e2e stack: installed in $((SECONDS - started)) s" >&2
fi
exec 9>&-

exec "$venv/bin/python" "$here/stack/stack.py" "$@"
