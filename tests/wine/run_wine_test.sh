#!/usr/bin/env bash
# Runs one Wine host program against the module in a private prefix of the
# module's architecture.
#
#   run_wine_test.sh [--arch win32|win64] [--template DIR] [--register]
#                    [--module32 FILE] [--host32 FILE] MODULE|none HOST.exe [HOST ARGS...]
#   run_wine_test.sh [--arch win32|win64] --make-template DIR      (CTest fixture set-up)
#   run_wine_test.sh --remove-template DIR                         (CTest fixture clean-up)
#
# --arch (default win32) is the architecture of MODULE and HOST and sets
# WINEARCH: win32 gives a 32-bit prefix run by the 32-bit loader, win64 a
# 64-bit prefix (with the 32-bit side in syswow64) run by the 64-bit loader.
# Each run gets its own prefix (mktemp -d): a copy of the template made by
# --make-template when DIR holds one of the same architecture (1 to 2 s), else
# a new one (wineboot, 7 to 9 s). The module is copied to C:\tarvelin\ in the
# prefix and its Windows path is given to the host in %TARVELIN_MODULE%.
# --register runs `regsvr32 /s` on it first, with the regsvr32 of its
# architecture (C:\windows\system32\regsvr32.exe under that loader).
#
# In a win64 prefix, --module32 adds a 32-bit module beside the 64-bit one:
# copied to C:\tarvelin\x86\, its path in %TARVELIN_MODULE32%, and with
# --register registered by the 32-bit loader's C:\windows\syswow64\regsvr32.exe.
# --host32 copies a 32-bit program to C:\tarvelin\x86\ for HOST to start (its
# path in %TARVELIN_HOST32%). Both come from another build: when a file named
# by them is missing the run is skipped with exit code 77.
#
# The host's output is collected in files and printed; the prefix's server is
# stopped and the prefix removed. The exit code is the host's (124 when it
# timed out), 77 when skipped, or 1 when the set-up failed.
#
# Environment: TARVELIN_WINEDEBUG (WINEDEBUG for regsvr32 and the host;
# default -all, e.g. +quartz,+strmbase,+ole to diagnose),
# TARVELIN_WINE_TIMEOUT (seconds for the host; default 120),
# TARVELIN_KEEP_PREFIX=1 (keep the prefix and print where it is),
# TARVELIN_WINE64 (the 64-bit loader; default `wine64` on the PATH, else
# the one in Wine's library folder).
#
# Never read wine's output through a pipe: services started in the prefix
# inherit it and keep it open. Everything wine starts writes to files here.
set -u

# No .NET or HTML engine at prefix creation; no sound driver (device
# enumeration would probe it and print ALSA errors).
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
export WINEDEBUG=-all
HOST_TIMEOUT=${TARVELIN_WINE_TIMEOUT:-120}
MARKER=.tarvelin-template
SKIPPED=77

now() { date +%s.%N; }
# Runs a command with a time limit, in the background so that a signal to
# this script is handled at once (the EXIT trap then stops the prefix).
bounded() {
    timeout "$@" &
    wait $!
}
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
say() { echo "[wine] $*"; }

# The loaders. Debian's `wine` prefers the 32-bit loader; its 64-bit loader is
# not on the PATH but in Wine's library folder (package wine64).
find_wine64() {
    local candidate
    for candidate in "${TARVELIN_WINE64:-}" "$(command -v wine64 2>/dev/null)" \
        /usr/lib/wine/wine64 /usr/lib64/wine/wine64 /opt/wine-stable/bin/wine64; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    return 1
}

# Sets WINEARCH and $loader for the architecture $1; $wine32 is the 32-bit loader.
set_arch() {
    arch=$1
    wine32=wine
    case "$arch" in
    win32) loader=$wine32 ;;
    win64)
        if ! loader=$(find_wine64); then
            say "no 64-bit Wine loader (install wine64, or set TARVELIN_WINE64)"
            exit 1
        fi
        ;;
    *) echo "run_wine_test.sh: --arch is win32 or win64, not $arch" >&2; exit 2 ;;
    esac
    export WINEARCH=$arch
}

# Boots a new prefix in $WINEPREFIX with a persistent server; log in $1.
boot_prefix() {
    bounded 30 wineserver -p >"$1" 2>&1 &&
        bounded 180 "$loader" wineboot -i >>"$1" 2>&1
}

stop_server() {
    timeout 30 wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1
}

arch=win32
if [ "${1:-}" = --arch ]; then
    arch=${2:?architecture}
    shift 2
fi
set_arch "$arch"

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
    echo "$arch" >"$WINEPREFIX/$MARKER"
    rm -f "$WINEPREFIX.log"
    say "$arch template prefix $WINEPREFIX made in $(since "$t0") s"
    exit 0
    ;;
--remove-template)
    rm -rf "${2:?template directory}"
    exit 0
    ;;
esac

template=
register=0
module32=
host32=
while [ $# -gt 0 ]; do
    case "$1" in
    --arch) set_arch "$2"; shift 2 ;;
    --template) template=$2; shift 2 ;;
    --register) register=1; shift ;;
    --module32) module32=$2; shift 2 ;;
    --host32) host32=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "run_wine_test.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "usage: run_wine_test.sh [--arch win32|win64] [--template DIR] [--register]" \
        "[--module32 FILE] [--host32 FILE] MODULE|none HOST.exe [ARGS...]" >&2
    exit 2
fi
if [ -n "$module32$host32" ] && [ "$arch" != win64 ]; then
    echo "run_wine_test.sh: --module32 and --host32 need --arch win64" >&2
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
for f in "$module32" "$host32"; do
    if [ -n "$f" ] && [ ! -f "$f" ]; then
        say "skipped: $f not found (the 32-bit build is absent; build it with" \
            "cmake --preset win32 && cmake --build --preset win32)"
        exit $SKIPPED
    fi
done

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
template_arch=
[ -n "$template" ] && [ -f "$template/$MARKER" ] && template_arch=$(cat "$template/$MARKER")
if [ -n "$template_arch" ] && [ "$template_arch" = "$arch" ]; then
    cp -a "$template/." "$WINEPREFIX/" && rm -f "$WINEPREFIX/$MARKER" || exit 1
    mkdir -p "$logs"
    if ! bounded 30 wineserver -p >"$logs/server.log" 2>&1; then
        say "wineserver did not start:"
        cat "$logs/server.log"
        exit 1
    fi
    how="copied from the template"
else
    if [ -n "$template_arch" ]; then
        say "the template prefix in $template is $template_arch, not $arch; booting a new prefix"
    elif [ -n "$template" ]; then
        say "no template prefix in $template; booting a new prefix"
    fi
    mkdir -p "$logs"
    if ! boot_prefix "$logs/boot.log"; then
        say "prefix creation failed:"
        cat "$logs/boot.log"
        exit 1
    fi
    how="booted"
fi
say "$arch prefix $how in $(since "$t0") s"

if [ "$module" != none ]; then
    mkdir -p "$WINEPREFIX/drive_c/tarvelin"
    cp "$module" "$WINEPREFIX/drive_c/tarvelin/" || exit 1
    export TARVELIN_MODULE="C:\\tarvelin\\$(basename "$module")"
fi

if [ -n "$module32$host32" ]; then
    mkdir -p "$WINEPREFIX/drive_c/tarvelin/x86"
fi
if [ -n "$module32" ]; then
    cp "$module32" "$WINEPREFIX/drive_c/tarvelin/x86/" || exit 1
    export TARVELIN_MODULE32="C:\\tarvelin\\x86\\$(basename "$module32")"
fi
if [ -n "$host32" ]; then
    cp "$host32" "$WINEPREFIX/drive_c/tarvelin/x86/" || exit 1
    export TARVELIN_HOST32="C:\\tarvelin\\x86\\$(basename "$host32")"
fi

# regsvr32 LOADER DIRECTORY MODULE: registers MODULE with DIRECTORY's regsvr32.
regsvr32() {
    local t0 rc
    t0=$(now)
    WINEDEBUG=${TARVELIN_WINEDEBUG:--all} bounded 60 "$1" "C:\\windows\\$2\\regsvr32.exe" /s "$3" \
        >>"$logs/regsvr32.log" 2>&1
    rc=$?
    say "$2\\regsvr32 /s $3: exit $rc in $(since "$t0") s"
    if [ $rc -ne 0 ]; then
        cat "$logs/regsvr32.log"
        exit 1
    fi
}

if [ "$register" = 1 ]; then
    [ "$module" != none ] && regsvr32 "$loader" system32 "$TARVELIN_MODULE"
    [ -n "$module32" ] && regsvr32 "$wine32" syswow64 "$TARVELIN_MODULE32"
fi

t0=$(now)
WINEDEBUG=${TARVELIN_WINEDEBUG:--all} bounded "$HOST_TIMEOUT" \
    "$loader" "$host" "$@" >"$logs/host.out" 2>"$logs/host.err"
rc=$?
cat "$logs/host.out"
if [ -s "$logs/host.err" ]; then
    echo "--- stderr ---"
    cat "$logs/host.err"
fi
[ $rc -eq 124 ] && say "host timed out after $HOST_TIMEOUT s"
say "$(basename "$host") $*: exit $rc in $(since "$t0") s"
exit $rc
