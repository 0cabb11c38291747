#!/bin/sh
# Builds a signed update artefact from a built tree, under a test key, for trying the updater
# locally: kestrel9.app (bin/kestrel9, the web views module it loads from lib/kestrel9/qml, the QR
# decoder and Secret Service modules beside that folder, and Info.json) packed as kestrel9-<version>.tar.gz, with the
# manifest signed by a key kept in <out>/test-update.key (made on first use; never a release key).
# Prints the values a test build and a test registrar need: the public key and team id to configure
# (-DK9_UPDATE_PUBLIC_KEY=… -DK9_UPDATE_TEAM_ID=…) and the artefact's sha256.
#   tools/make-test-update.sh <build-dir> <version> <out-dir> [team-id]
set -eu
BUILD="$1"
VERSION="$2"
OUT="$3"
TEAM="${4:-TESTTEAM01}"
SIGNER="$BUILD/tools/update-signing/k9_sign_update"
KEY="$OUT/test-update.key"

mkdir -p "$OUT"
if [ ! -f "$KEY" ]; then
  "$SIGNER" keygen "$KEY" > "$OUT/test-update.pub"
fi

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
APP="$STAGE/kestrel9.app"
mkdir -p "$APP/bin"
cp "$BUILD/src/app/kestrel9" "$APP/bin/kestrel9"
chmod 0755 "$APP/bin/kestrel9"
# The build tree keeps the module behind a link; the bundle holds its files.
mkdir -p "$APP/lib/kestrel9"
cp -RL "$BUILD/src/lib/kestrel9/qml" "$APP/lib/kestrel9/qml"
cp "$BUILD/src/lib/kestrel9/k9_qrdecoder.so" "$BUILD/src/lib/kestrel9/k9_secretservice.so" "$APP/lib/kestrel9/"
chmod -R go-w "$APP/lib"
printf '{"CFBundleShortVersionString":"%s"}\n' "$VERSION" > "$APP/Info.json"
"$SIGNER" sign "$APP" "$KEY" "$TEAM" "$VERSION"

ARTEFACT="$OUT/kestrel9-$VERSION.tar.gz"
tar -czf "$ARTEFACT" -C "$STAGE" kestrel9.app
echo "public key: $(cat "$OUT/test-update.pub")"
echo "team id:    $TEAM"
echo "artefact:   $ARTEFACT"
echo "sha256:     $(sha256sum "$ARTEFACT" | cut -d' ' -f1)"
