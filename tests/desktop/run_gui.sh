#!/usr/bin/env bash
# Runs a program on a virtual display with a window manager and its own session bus, as the window tests need.
# Exit 77 (skipped) when no virtual display server is installed.
set -uo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: the window tests are skipped"
  exit 77
fi
# OVL_XVFB_ARGS: more server options, e.g. "-extension Composite" for a server without compositing.
exec xvfb-run -a -s "-screen 0 2560x1440x24 ${OVL_XVFB_ARGS:-}" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
  "$@"
  status=$?
  kill "$wm" 2>/dev/null
  exit $status
' run_gui "$@"
