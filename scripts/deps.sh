#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages and the npm trees.
# Quick when everything is present: apt runs only for missing packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config ninja-build python3
  nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libbrotli-dev libicu-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-dev zlib1g-dev libsecret-1-dev
  emscripten libflatbuffers-dev flatbuffers-compiler
  chromium xvfb xauth fonts-noto-cjk fonts-noto-color-emoji
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxtst-dev libxcb1-dev libxcb-res0-dev libxcb-render0-dev
  libfontconfig-dev libfreetype-dev openbox xdotool wmctrl dbus
  gnome-keyring libsecret-tools
)
# The libFuzzer targets (cmake -DORVELLE_FUZZ=ON) need clang 16 with its libc++ (the first pair here
# that reads std::expected); asked for with ORVELLE_FUZZ=1, as scripts/test.sh (and so CI) does.
[ "${ORVELLE_FUZZ:-0}" = 1 ] && PACKAGES+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm trees, each reinstalled only when its lockfile changed.
npm_tree() {
  local dir=$1 stamp="$1/node_modules/.orvelle-lock-stamp"
  [ -f "$dir/package-lock.json" ] || return 0
  local sum; sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "[deps] npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" > "$stamp"
  fi
}
npm_tree frontend
npm_tree tests/e2e
npm_tree tools/sde
