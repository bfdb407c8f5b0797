#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvelle.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
echo "Starting Orvelle in browser mode: open the address it prints."
exec "$BUILD_DIR/orvelle" --serve "${ORVELLE_ADDRESS:-127.0.0.1:0}"
