#!/usr/bin/env bash
# Runs a program on a virtual display with a window manager and its own session bus, as the window tests need.
# Exit 77 (skipped) when no virtual display server is installed.
set -uo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: the window tests are skipped"
  exit 77
fi
# OVL_XVFB_ARGS: more server options, e.g. "-extension Composite" for a server without compositing.
# OVL_XVFB_FIRST: the display number to look for a free one from (99): two runs that start displays at the same
# moment, each from its own range, never take the same number.
exec xvfb-run -a -n "${OVL_XVFB_FIRST:-99}" -s "-screen 0 2560x1440x24 ${OVL_XVFB_ARGS:-}" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
  # Answering is not managing: the manager is ready once it has taken a probe window into its client list.
  # A probe mapped while it was still starting may never be taken, so each try has a fresh one; a manager
  # that did not come up (it can exit at once on a loaded machine) is started again.
  managed=0
  for try in $(seq 1 30); do
    if ! kill -0 "$wm" 2>/dev/null; then
      openbox >/dev/null 2>&1 &
      wm=$!
      for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
    fi
    xmessage -title "orvelle-wm-probe-$try" -timeout 30 probe >/dev/null 2>&1 &
    probe=$!
    for _ in $(seq 1 40); do
      if wmctrl -l 2>/dev/null | grep -q "orvelle-wm-probe-$try\$"; then managed=1; break; fi
      sleep 0.05
    done
    kill "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
    [ "$managed" = 1 ] && break
  done
  if [ "$managed" != 1 ]; then echo "the window manager took no probe window into its client list" >&2; kill "$wm" 2>/dev/null; exit 1; fi
  # The probe is gone from the list before the tests look at it.
  for _ in $(seq 1 100); do wmctrl -l 2>/dev/null | grep -q "orvelle-wm-probe-" || break; sleep 0.05; done
  "$@"
  status=$?
  kill "$wm" 2>/dev/null
  exit $status
' run_gui "$@"
