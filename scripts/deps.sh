#!/usr/bin/env bash
# Installs what is missing: Debian packages and the npm trees. Quick when everything is present: one package
# query, apt only for what is missing, npm only for a tree whose lockfile changed.
#   scripts/deps.sh                  what building and running the program needs
#   scripts/deps.sh --tests          that and what the test suites, benchmarks and browser journeys need (scripts/test.sh)
#   scripts/deps.sh --skip-tree DIR  as the first, leaving the npm tree in DIR to a later call (scripts/run.sh;
#                                    repeatable)
#   scripts/deps.sh --tree DIR       only the npm tree in DIR
set -euo pipefail
cd "$(dirname "$0")/.."
tests=0 skip_trees=() only_tree=""
while (($#)); do
  case $1 in
    --tests) tests=1 ;;
    --skip-tree) skip_trees+=("$2"); shift ;;
    --tree) only_tree=$2; shift ;;
    *) echo "scripts/deps.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# npm trees, each reinstalled only when its lockfile changed.
npm_tree() {
  local dir=$1 stamp="$1/node_modules/.orvelle-lock-stamp"
  [[ " ${skip_trees[*]} " == *" $dir "* ]] && return 0
  [ -f "$dir/package-lock.json" ] || return 0
  local sum; sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "[deps] npm ci in $dir"
    # The generator's SQLite binding is compiled from source (its prebuilt download is out of reach): at -O1
    # in half the time of its own -O3, for a few seconds more of a generator that runs once per data change.
    local cflags=${CFLAGS:-}
    [ "$dir" = tools/sde ] && cflags="${cflags:+$cflags }-O1"
    (cd "$dir" && CFLAGS="$cflags" npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" > "$stamp"
  fi
}
if [ -n "$only_tree" ]; then
  npm_tree "$only_tree"
  exit 0
fi

PACKAGES=(
  build-essential cmake pkg-config ninja-build ccache python3
  nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libbrotli-dev libicu-dev libssl-dev libarchive-dev zlib1g-dev libsecret-1-dev
  emscripten libflatbuffers-dev flatbuffers-compiler
  fonts-noto-cjk fonts-noto-color-emoji
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxcb1-dev libxcb-res0-dev libxcb-render0-dev
  libfontconfig-dev libfreetype-dev
)
if ((tests)); then
  PACKAGES+=(
    libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
    chromium xvfb xauth openbox xdotool wmctrl x11-utils dbus gnome-keyring libsecret-tools
  )
  # The libFuzzer targets (cmake -DORVELLE_FUZZ=ON) need clang 16 with its libc++ (the first pair here
  # that reads std::expected); asked for with ORVELLE_FUZZ=1, as scripts/test.sh (and so CI) does.
  [ "${ORVELLE_FUZZ:-0}" = 1 ] && PACKAGES+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)
fi

mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null \
  | awk '/ install ok installed$/ {print $1}')
missing=()
for p in "${PACKAGES[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[deps] installing ${#missing[@]} Debian packages (the desktop stack alone is about 800 MB the first time): ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

npm_tree frontend
npm_tree tools/sde
((tests)) && npm_tree tests/e2e
exit 0
