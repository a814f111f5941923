#!/usr/bin/env bash
# Runs one Wine host program against the module in a private 32-bit prefix.
#
#   run_wine_test.sh [--template DIR] [--register] MODULE|none HOST.exe [HOST ARGS...]
#   run_wine_test.sh --make-template DIR      (CTest fixture set-up)
#   run_wine_test.sh --remove-template DIR    (CTest fixture clean-up)
#
# Each run gets its own prefix (mktemp -d): a copy of the template made by
# --make-template when DIR holds one (about 1 s), else a new one (wineboot,
# about 7 s). The module is copied to C:\tarvelin\ in the prefix and its
# Windows path is given to the host in %TARVELIN_MODULE%. --register runs
# `regsvr32 /s` on it first. The host's output is collected in files and
# printed; the prefix's server is stopped and the prefix removed. The exit
# code is the host's (124 when it timed out), or 1 when the set-up failed.
#
# Environment: TARVELIN_WINEDEBUG (WINEDEBUG for regsvr32 and the host;
# default -all, e.g. +quartz,+strmbase,+ole to diagnose),
# TARVELIN_WINE_TIMEOUT (seconds for the host; default 120),
# TARVELIN_KEEP_PREFIX=1 (keep the prefix and print where it is).
#
# Never read wine's output through a pipe: services started in the prefix
# inherit it and keep it open. Everything wine starts writes to files here.
set -u

export WINEARCH=win32
# No .NET or HTML engine at prefix creation; no sound driver (device
# enumeration would probe it and print ALSA errors).
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
export WINEDEBUG=-all
HOST_TIMEOUT=${TARVELIN_WINE_TIMEOUT:-120}
MARKER=.tarvelin-template

now() { date +%s.%N; }
# Runs a command with a time limit, in the background so that a signal to
# this script is handled at once (the EXIT trap then stops the prefix).
bounded() {
    timeout "$@" &
    wait $!
}
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
say() { echo "[wine] $*"; }

# Boots a new prefix in $WINEPREFIX with a persistent server; log in $1.
boot_prefix() {
    bounded 30 wineserver -p >"$1" 2>&1 &&
        bounded 180 wineboot -i >>"$1" 2>&1
}

stop_server() {
    timeout 30 wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1
}

case "${1:-}" in
--make-template)
    dir=${2:?template directory}
    rm -rf "$dir" && mkdir -p "$dir" || exit 1
    export WINEPREFIX
    WINEPREFIX=$(cd "$dir" && pwd)
    t0=$(now)
    if ! boot_prefix "$WINEPREFIX.log"; then
        say "prefix creation failed:"
        cat "$WINEPREFIX.log"
        stop_server
        exit 1
    fi
    stop_server # flushes the registry to the prefix's files
    touch "$WINEPREFIX/$MARKER"
    rm -f "$WINEPREFIX.log"
    say "template prefix $WINEPREFIX made in $(since "$t0") s"
    exit 0
    ;;
--remove-template)
    rm -rf "${2:?template directory}"
    exit 0
    ;;
esac

template=
register=0
while [ $# -gt 0 ]; do
    case "$1" in
    --template) template=$2; shift 2 ;;
    --register) register=1; shift ;;
    --) shift; break ;;
    -*) echo "run_wine_test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "usage: run_wine_test.sh [--template DIR] [--register] MODULE|none HOST.exe [ARGS...]" >&2
    exit 2
fi
module=$1
host=$2
shift 2
if [ "$module" != none ] && [ ! -f "$module" ]; then
    say "module not found: $module"
    exit 1
fi
if [ ! -f "$host" ]; then
    say "host not found: $host"
    exit 1
fi

export WINEPREFIX
WINEPREFIX=$(mktemp -d) || exit 1
logs=$WINEPREFIX/tarvelin-logs

cleanup() {
    stop_server
    if [ "${TARVELIN_KEEP_PREFIX:-0}" = 1 ]; then
        say "prefix kept: $WINEPREFIX"
    else
        rm -rf "$WINEPREFIX"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

t0=$(now)
if [ -n "$template" ] && [ -f "$template/$MARKER" ]; then
    cp -a "$template/." "$WINEPREFIX/" && rm -f "$WINEPREFIX/$MARKER" || exit 1
    mkdir -p "$logs"
    if ! bounded 30 wineserver -p >"$logs/server.log" 2>&1; then
        say "wineserver did not start:"
        cat "$logs/server.log"
        exit 1
    fi
    how="copied from the template"
else
    [ -n "$template" ] && say "no template prefix in $template; booting a new prefix"
    mkdir -p "$logs"
    if ! boot_prefix "$logs/boot.log"; then
        say "prefix creation failed:"
        cat "$logs/boot.log"
        exit 1
    fi
    how="booted"
fi
say "prefix $how in $(since "$t0") s"

if [ "$module" != none ]; then
    mkdir -p "$WINEPREFIX/drive_c/tarvelin"
    cp "$module" "$WINEPREFIX/drive_c/tarvelin/" || exit 1
    export TARVELIN_MODULE="C:\\tarvelin\\$(basename "$module")"
fi

if [ "$register" = 1 ]; then
    t0=$(now)
    WINEDEBUG=${TARVELIN_WINEDEBUG:--all} bounded 60 wine regsvr32 /s "$TARVELIN_MODULE" \
        >"$logs/regsvr32.log" 2>&1
    rc=$?
    say "regsvr32 /s $TARVELIN_MODULE: exit $rc in $(since "$t0") s"
    if [ $rc -ne 0 ]; then
        cat "$logs/regsvr32.log"
        exit 1
    fi
fi

t0=$(now)
WINEDEBUG=${TARVELIN_WINEDEBUG:--all} bounded "$HOST_TIMEOUT" \
    wine "$host" "$@" >"$logs/host.out" 2>"$logs/host.err"
rc=$?
cat "$logs/host.out"
if [ -s "$logs/host.err" ]; then
    echo "--- stderr ---"
    cat "$logs/host.err"
fi
[ $rc -eq 124 ] && say "host timed out after $HOST_TIMEOUT s"
say "$(basename "$host") $*: exit $rc in $(since "$t0") s"
exit $rc
