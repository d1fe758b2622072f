#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts (start) or ends (stop) the Wine session the Windows programs run in. The
# session outlives each program, so a program started under a clock that libfaketime
# holds still finds Wine up and never sets it up, or updates its prefix, under that
# clock: either hangs.
set -eu
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    # The server and the services Wine starts outlive this script: they must not hold
    # its output open, or the test that runs it never ends.
    wineserver -p < /dev/null > /dev/null 2>&1
    wine cmd /c exit 0 < /dev/null > /dev/null 2>&1
    echo disable > "$WINEPREFIX/.update-timestamp"
    ;;
stop)
    wineserver -k || true
    ;;
*)
    echo "usage: wine_session.sh start|stop" >&2
    exit 2
    ;;
esac
