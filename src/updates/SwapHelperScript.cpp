/*
 * Supplies the shell script that swaps a staged build into place, and the quoting needed to pass
 * paths to a shell. The script is a template: text() fills in how often it polls and the name of
 * its failure note.
 */
#include "updates/SwapHelperScript.h"

QString SwapHelperScript::text(int waitPolls)
{
    // %1 takes waitPolls and %2 the note's name, so the script must not use a percent sign before
    // a digit for anything else. With 120 polls the script gives up at the 120th check, after 119
    // sleeps or about 59.5 seconds. The copy is finished before the running build is moved, so a
    // failed copy leaves that build where it was.
    return QStringLiteral(R"SCRIPT(#!/bin/sh
set -u
# Whatever the helper writes (the copy, the note) is its owner's alone.
umask 077
PARENT_PID="$1"
STAGED="$2"
DEST="$3"
DEST_DIR=$(dirname "$DEST")
DEST_BASE=$(basename "$DEST")
NEW="${DEST_DIR}/.${DEST_BASE}.new"
OLD="${DEST_DIR}/.${DEST_BASE}.old"
NOTE="$(dirname "$0")/%2"

relaunch() {
  if [ -x "$DEST/bin/kestrel9" ]; then
    nohup "$DEST/bin/kestrel9" >/dev/null 2>&1 &
  elif [ -x "$OLD/bin/kestrel9" ]; then
    nohup "$OLD/bin/kestrel9" >/dev/null 2>&1 &
  fi
}

fail() {
  printf '%s\n' "$1" > "$NOTE"
  relaunch
  exit 1
}

# Never swap under a running application: it still holds the credentials, the log and the
# encryption store. Give up and keep the staged build for the next attempt.
polls=0
while kill -0 "$PARENT_PID" 2>/dev/null; do
  polls=$((polls + 1))
  if [ "$polls" -ge %1 ]; then
    printf '%s\n' "the application was still running; nothing was swapped" > "$NOTE"
    exit 1
  fi
  sleep 0.5
done

rm -rf "$NEW"
if ! cp -a "$STAGED" "$NEW"; then
  rm -rf "$NEW"
  fail "copying the staged build failed"
fi
rm -rf "$OLD"
if [ -e "$DEST" ]; then
  if ! mv "$DEST" "$OLD"; then
    rm -rf "$NEW"
    fail "moving the running build aside failed"
  fi
fi
if ! mv "$NEW" "$DEST"; then
  if [ -e "$OLD" ]; then
    mv "$OLD" "$DEST"
  fi
  rm -rf "$NEW"
  fail "moving the new build into place failed; the old build was restored"
fi
rm -f "$NOTE"
relaunch
rm -rf "$STAGED" 2>/dev/null
exit 0
)SCRIPT")
        .arg(waitPolls)
        .arg(failureNoteName);
}

QString SwapHelperScript::quoted(const QString &path)
{
    QString word = path;
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    word.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + word + QLatin1Char('\'');
}
