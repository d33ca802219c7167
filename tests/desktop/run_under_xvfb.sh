#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, which is always
# stopped afterwards.
# Usage: run_under_xvfb.sh [--dbus] [--screen WxHxD] COMMAND [ARGS...]
#   --dbus  also gives the command a private D-Bus session bus (so the
#           accessibility bus can be started on demand).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# In sanitizer builds, leaks that belong to system libraries are not ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if [[ ${1:-} == --dbus ]]; then
  shift
  # The accessibility bus keeps its socket under the runtime directory: a
  # private one keeps runs that overlap from finding each other's bus.
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$0" "$@"
  exit
fi
screen=320x240x24
if [[ ${1:-} == --screen ]]; then
  screen=$2
  shift 2
fi

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
"$@"
