#!/usr/bin/env bash
# Short demo runs with snapshots, checked against the test pattern.
#
#   snapshot_test.sh PYTHON CHECKER -- COMMAND...
#
# COMMAND runs the demo host under Wine (the Wine tests' driver with its
# options, the module and demo_host.exe); each run appends the demo's options.
# Three runs of 12 frames each, into a temporary folder:
#   1. an RGB24 camera of 322x240 (rows padded to 4 bytes) through the Smart
#      Tee, "Recv In" YUY2 176x144;
#   2. a YV12 camera of 352x288 into "Preview In", the encoder device's
#      fragments into "Capture In", "Recv In" YV12 162x120;
#   3. an I420 camera of 320x240 through the Smart Tee and "Recv In" YUY2
#      160x120, delivered paced by the graph's clock (--pace).
# Each run must exit 0 (its own CRC-32, picture and ITarvelin2 figures checks
# pass) and leave capture.png, preview.png and recv.png that CHECKER decodes
# and compares with the reference frames the same run wrote with
# --dump-reference.
set -u
if [ $# -lt 4 ] || [ "$3" != "--" ]; then
    echo "usage: snapshot_test.sh PYTHON CHECKER -- COMMAND..." >&2
    exit 2
fi
python=$1
checker=$2
shift 3

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Wine maps the Unix root as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

failed=0
run() {
    local name=$1
    shift
    local dir=$work/$name
    mkdir -p "$dir"
    echo "== $name: demo_host $*"
    # The snapshots go to a Windows path, the reference frames to a Unix one
    # (the demo converts it with Wine's help).
    "$@" --no-setup --frames 12 --fps 60 --snapshot-frame 7 \
        --snapshot "$(windows_path "$dir")" --dump-reference "$dir/reference"
    local rc=$?
    if [ $rc -ne 0 ]; then
        echo "FAIL $name: the demo exited with $rc"
        failed=1
        return
    fi
    if ! "$python" "$checker" "$dir" "$dir/reference"; then
        echo "FAIL $name: the snapshots do not match the test pattern"
        failed=1
    fi
}

run tee-rgb24 "$@" --width 322 --height 240 --format rgb24 --recv-format yuy2 --recv-size 176x144
run device-yv12 "$@" --width 352 --height 288 --format yv12 --device --recv-format yv12 --recv-size 162x120
run paced-i420 "$@" --width 320 --height 240 --format i420 --recv-format yuy2 --recv-size 160x120 --pace

[ $failed -eq 0 ] && echo "all snapshots match the test pattern"
exit $failed
