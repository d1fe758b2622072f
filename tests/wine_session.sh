#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts (start) or ends (stop) the Wine session the Windows programs run in. The
# session outlives each program, so a program started under a clock that libfaketime
# holds still finds Wine up and never sets it up, or updates its prefix, under that
# clock: either hangs.
set -eu

# Wine keeps fixed addresses of a Windows process (its shared user data at 0x7ffe0000
# among them) free with its preloader, which reserves them before the C library's loader
# maps anything. Without it (Debian ships it apart, as wine64-preloader), Linux's address
# randomisation now and then puts a mapping there first: about one program in 3,000 then
# ends with status 1 before its first instruction, and under WINEDEBUG=-all says nothing.
# The loader that `wine` runs: Debian's in /usr/lib/wine, or wine64 on PATH.
refuse_without_preloader() {
    for loader in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
        if [ -n "$loader" ] && [ -x "$loader" ]; then
            [ -x "$loader-preloader" ] && return 0
            echo "wine_session.sh: $loader has no preloader beside it ($loader-preloader; Debian: wine64-preloader):" \
                 "now and then a program would fail to start" >&2
            exit 1
        fi
    done
}

case "${1:-}" in
start)
    refuse_without_preloader
    mkdir -p "$WINEPREFIX"
    # A session that a stopped run left up is ended first: a second server for the
    # prefix would not start.
    wineserver -k > /dev/null 2>&1 || true
    wineserver -w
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
