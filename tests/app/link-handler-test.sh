#!/usr/bin/env bash
# tools/install-link-handler.sh in a private home: the entry lands in the applications folder and
# mimeapps.list names it for kestrel9: links, replacing an older choice and keeping the rest.
set -euo pipefail
script=$1
entry=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
fail() { echo "FAIL: $*"; echo "--- mimeapps.list:"; cat "$XDG_CONFIG_HOME/mimeapps.list" 2>/dev/null; exit 1; }

bash "$script" "$entry" >/dev/null
cmp -s "$entry" "$XDG_DATA_HOME/applications/kestrel9.desktop" || fail "entry not installed"
grep -qx 'MimeType=x-scheme-handler/kestrel9;' "$XDG_DATA_HOME/applications/kestrel9.desktop" || fail "no scheme in entry"
grep -q '^Exec=.* %u$' "$XDG_DATA_HOME/applications/kestrel9.desktop" || fail "Exec does not pass the link"
grep -qx 'x-scheme-handler/kestrel9=kestrel9.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "no default on a fresh home"

printf '[Added Associations]\ntext/plain=editor.desktop\n[Default Applications]\nx-scheme-handler/kestrel9=old.desktop\ntext/html=browser.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"
bash "$script" "$entry" >/dev/null
[ "$(grep -c '^x-scheme-handler/kestrel9=' "$XDG_CONFIG_HOME/mimeapps.list")" = 1 ] || fail "scheme listed twice"
grep -qx 'x-scheme-handler/kestrel9=kestrel9.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "old choice kept"
grep -qx 'text/html=browser.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "other default lost"
grep -qx 'text/plain=editor.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "other group lost"
echo PASS
