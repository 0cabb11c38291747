#!/usr/bin/env bash
# Installs every Debian package that building, running and testing kestrel9 needs.
# Idempotent and non-interactive; uses sudo only when not already root.
set -euo pipefail

# clang and libclang-rt-14-dev (its sanitizer and libFuzzer runtimes) build the fuzz targets and the
# sanitizer build, which CI links with lld-14 (GNU ld takes twice as long over its test programs).
packages=(
  cmake ninja-build g++ pkg-config make clang libclang-rt-14-dev lld-14
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev qt6-multimedia-dev
  qt6-webengine-dev qt6-svg-dev qt6-tools-dev qt6-qpa-plugins libqt6sql6-sqlite
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtwebengine qml6-module-qtmultimedia
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs
  # The settings panel's soft shadow (RectangularGlow).
  qml6-module-qt5compat-graphicaleffects
  qcoro-qt6-dev libsecret-1-dev libglib2.0-dev libzxing-dev libqrencode-dev
  libsqlite3-dev libssl-dev openssl libsystemd-dev fonts-dejavu-core fonts-material-design-icons-iconfont
  # The onboarding cards name the supported agents with their emoji signs.
  fonts-noto-color-emoji
  # The fonts a desktop commonly has: the tests run with them, so views and measurements are checked
  # against the faces users see (Noto Sans and Noto Sans Mono become the system's sans and fixed fonts).
  fonts-noto-core fonts-noto-mono fonts-dejavu
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  # The keyring tests answer on a private session bus with a Secret Service written in Python.
  python3-dbus python3-gi
  # Voice notes are AAC, which GStreamer decodes through libav; the tests make their clips with gst-launch-1.0.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  # Waveforms of received voice notes are measured by decoding them from memory with FFmpeg's libraries;
  # recorded voice notes are resampled and encoded with them.
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # The recorder's tests check its files with ffprobe; a private PulseAudio with a sine source stands
  # in for a microphone.
  ffmpeg pulseaudio pulseaudio-utils
  python3-venv
  # Update archives are read entry by entry with libarchive before anything of them is written.
  libarchive-dev
  # Links, the messenger hand-off and the staged update are handed to the desktop through xdg-open.
  xdg-utils
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${#missing[@]} package(s)"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The encryption engine is a Rust crate built by cargo.
export PATH="$HOME/.cargo/bin:$PATH"
if ! command -v cargo >/dev/null 2>&1 || ! command -v rustc >/dev/null 2>&1; then
  echo "install-deps: cargo and rustc are required (install Rust with rustup, or Debian's cargo)" >&2
  exit 1
fi
# The pinned engine crates need Rust 1.95 or newer.
rust_version=$(rustc --version | awk '{print $2}')
if [ "$(printf '%s\n1.95.0\n' "$rust_version" | sort -V | head -n1)" != "1.95.0" ]; then
  echo "install-deps: rustc $rust_version is too old; 1.95 or newer is required (rustup update)" >&2
  exit 1
fi
