#!/usr/bin/env bash
# Makes kestrel9 the user's handler of "kestrel9:" links: puts the given desktop entry (make run
# passes build/kestrel9.desktop, which names the built binary) into the user's applications folder
# and makes it the default for x-scheme-handler/kestrel9. Only the user's own files change; no root.
# Usage: install-link-handler.sh <desktop file>
set -euo pipefail

entry_file=${1:?usage: install-link-handler.sh <desktop file>}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
mime=x-scheme-handler/kestrel9

mkdir -p "$data_home/applications" "$config_home"
install -m 0644 "$entry_file" "$data_home/applications/kestrel9.desktop"

if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default kestrel9.desktop "$mime"
else
  # What xdg-mime would do: one line in the [Default Applications] group of mimeapps.list,
  # replacing an earlier choice for the scheme and leaving everything else as it was.
  list="$config_home/mimeapps.list"
  line="$mime=kestrel9.desktop"
  if [ -f "$list" ]; then
    awk -v line="$line" -v key="$mime=" '
      /^\[/ {
        if (in_group && !done) { print line; done = 1 }
        in_group = ($0 == "[Default Applications]")
      }
      in_group && index($0, key) == 1 { if (!done) { print line; done = 1 } next }
      { print }
      END {
        if (!done) {
          if (!in_group) print "[Default Applications]"
          print line
        }
      }' "$list" > "$list.new"
    mv "$list.new" "$list"
  else
    printf '[Default Applications]\n%s\n' "$line" > "$list"
  fi
fi

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$data_home/applications" || true
fi
echo "install-link-handler: kestrel9 opens $mime links ($data_home/applications/kestrel9.desktop)"
