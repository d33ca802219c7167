#!/usr/bin/env bash
# The one-shot programs must load nothing at start but the C library: the
# server's libraries (and even the C++ runtime) stay out of their way.
set -euo pipefail
status=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    case $library in
      libc.so.*|libm.so.*|ld-linux*|libdl.so.*|libpthread.so.*) ;;
      *) echo "$(basename "$program") loads $library at start"; status=1 ;;
    esac
  done
done
exit $status
