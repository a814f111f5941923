#!/usr/bin/env bash
# Runs the benchmark hosts of Windows builds under Wine and prints a Markdown section of their
# figures to standard output: per architecture the BGR24 -> YUY2 routines beside memcpy, the
# real module's pins per frame, the capture pin's assembly of the encoder device's fragments
# into units, and frames per second through a graph beside Wine's Null Renderer; then the
# targets; with the date and the machine.
#
#   bench/run_wine_bench.sh [win32 build directory] [win64 build directory]
#
# Each directory is a build configured with -DTARVELIN_BENCH=ON (Release) and built; nothing is
# configured or built here. Defaults: build/win32 and build/win64; an empty argument skips that
# architecture. Each host runs pinned to one core in a private prefix of its architecture
# (tests/wine/run_wine_test.sh: WINEARCH and the loader of the architecture, the module
# registered with that prefix's regsvr32), copied from a template prefix made once per
# architecture and removed afterwards. Progress and the hosts' messages go to standard error.
#
# Environment: TARVELIN_BENCH_CORE (default 2), TARVELIN_BENCH_REPETITIONS (timed batches per
# figure of the conversion and pin hosts, default 15), TARVELIN_BENCH_GRAPH_RUNS (runs of each
# graph, default 7). The exit code is 1 when a build lacks its hosts or a host failed; the
# figures that were measured are printed all the same.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
driver=$root/tests/wine/run_wine_test.sh
core=${TARVELIN_BENCH_CORE:-2}
runs=${TARVELIN_BENCH_REPETITIONS:-15}
graph_runs=${TARVELIN_BENCH_GRAPH_RUNS:-7}
hosts=(convert_bench_host pin_bench_host graph_fps_host)

win32_build=${1-$root/build/win32}
win64_build=${2-$root/build/win64}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

say() { echo "[wine bench] $*" >&2; }

# The machine of a PE file: i386 or amd64 (from its COFF header), else unknown.
pe_machine() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    [[ -n $offset ]] || { echo unknown; return; }
    machine=$(od -An -tx2 -j$((offset + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
    case $machine in
    014c) echo i386 ;;
    8664) echo amd64 ;;
    *) echo unknown ;;
    esac
}

# Runs the hosts of build $2 for architecture $1; their JSON lines go to $work/$1.jsonl and
# the hosts that failed to $work/$1.failed.
run_build() {
    local arch=$1 build=$2 expected module template host out rc
    expected=$([[ $arch == win32 ]] && echo i386 || echo amd64)
    module=$build/server/tarvelin.ax
    : >"$work/$arch.jsonl"
    : >"$work/$arch.failed"
    for f in "$module" "${hosts[@]/#/$build/bench/wine/}"; do
        [[ $f == *.ax ]] || f=$f.exe
        if [[ ! -f $f ]]; then
            say "$arch: no $f (configure $build with -DTARVELIN_BENCH=ON and build it)"
            echo "missing $f" >>"$work/$arch.failed"
            return 1
        fi
        if [[ $(pe_machine "$f") != "$expected" ]]; then
            say "$arch: $f is not a $expected program"
            echo "wrong architecture: $f" >>"$work/$arch.failed"
            return 1
        fi
    done
    template=$work/prefix-$arch
    if ! taskset -c "$core" bash "$driver" --arch "$arch" --make-template "$template" >"$work/$arch-template.log" 2>&1
    then
        say "$arch: the template prefix could not be made:"
        cat "$work/$arch-template.log" >&2
        echo "template prefix" >>"$work/$arch.failed"
        return 1
    fi
    for host in "${hosts[@]}"; do
        out=$work/$arch-$host.out
        local args=(--runs "$runs")
        [[ $host == graph_fps_host ]] && args=(--runs "$graph_runs")
        local target=(--register "$module")
        [[ $host == convert_bench_host ]] && target=(none)
        say "$arch: $host, pinned to core $core"
        TARVELIN_WINE_TIMEOUT=1800 taskset -c "$core" bash "$driver" --arch "$arch" --template "$template" \
            "${target[@]}" "$build/bench/wine/$host.exe" "${args[@]}" >"$out" 2>&1
        rc=$?
        grep '^{"bench":' "$out" >>"$work/$arch.jsonl"
        grep -v '^{"bench":' "$out" >&2
        if [[ $rc -ne 0 ]]; then
            say "$arch: $host exited with $rc"
            { echo "$host exited with $rc"; grep '^FAIL' "$out"; } >>"$work/$arch.failed"
        fi
    done
    bash "$driver" --remove-template "$template"
    [[ -s $work/$arch.failed ]] && return 1
    return 0
}

archs=()
for pair in "win32:$win32_build" "win64:$win64_build"; do
    arch=${pair%%:*}
    build=${pair#*:}
    [[ -n $build ]] || continue
    archs+=("$arch")
    run_build "$arch" "$(cd "$build" 2>/dev/null && pwd || echo "$build")" || status=1
done
if [[ ${#archs[@]} -eq 0 ]]; then
    echo "usage: run_wine_bench.sh [win32 build directory] [win64 build directory]" >&2
    exit 2
fi

machine=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
family=$(lscpu | sed -n 's/^CPU family:[[:space:]]*//p' | head -n 1)
model=$(lscpu | sed -n 's/^Model:[[:space:]]*//p' | head -n 1)
[[ -n $family ]] && machine="$machine (family $family, model $model)"
wine_version=$(wine --version 2>/dev/null </dev/null || echo "wine (version unknown)")

python3 - "$work" "$machine" "$wine_version" "$core" "$runs" "$graph_runs" "${archs[@]}" <<'PY'
import datetime
import json
import os
import sys

work, machine, wine_version, core, runs, graph_runs = sys.argv[1:7]
archs = sys.argv[7:]

def load(arch):
    records = []
    path = os.path.join(work, arch + ".jsonl")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                try:
                    records.append(json.loads(line))
                except ValueError:
                    pass
    return records

def failures(arch):
    path = os.path.join(work, arch + ".failed")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]

def us(value):
    return "%.0f us" % value if value >= 100 else "%.1f us" % value

def size(r):
    return "%dx%d" % (r["width"], r["height"])

def size_key(s):
    w, h = s.split("x")
    return int(w) * int(h)

data = {arch: load(arch) for arch in archs}
out = []
out.append("## Windows modules under Wine")
out.append("")
out.append("- Date: " + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
out.append("- Machine: %s; %s" % (machine, wine_version))
out.append("- Each host pinned to core %s in a private prefix of its architecture, the module registered "
           "there with regsvr32; median of %s timed batches (each at least 20 ms) per figure, "
           "of %s runs per graph" % (core, runs, graph_runs))
out.append("- hot: the same frame again and again; memory: frames making three times the last-level cache, "
           "visited in turn. memcpy is the Windows run time's, timed in the same process and runs")

ORDER = ["memcpy", "c", "sse2", "ssse3", "avx2", "avx512"]
NAMES = {"memcpy": "memcpy of the W x H x 3 source bytes", "c": "reference (C)", "sse2": "SSE2",
         "ssse3": "SSSE3", "avx2": "AVX2", "avx512": "AVX-512"}

def convert_table(records):
    conv = [r for r in records if r["bench"] == "convert"]
    if not conv:
        return []
    columns = sorted({(size(r), r["residence"]) for r in conv},
                     key=lambda c: (size_key(c[0]), c[1] != "hot"))
    cell = {(r["routine"], size(r), r["residence"]): r for r in conv}
    lines = ["| routine | " + " | ".join("%s %s" % c for c in columns) + " |",
             "|---|" + "---|" * len(columns)]
    for routine in ORDER:
        cells = []
        for c in columns:
            r = cell.get((routine, c[0], c[1]))
            if r is None:
                cells.append("-")
            elif routine == "memcpy":
                cells.append(us(r["us"]))
            else:
                cells.append("%s (%.2fx)" % (us(r["us"]), r["ratio"]))
        if any(x != "-" for x in cells):
            lines.append("| %s | " % NAMES[routine] + " | ".join(cells) + " |")
    return lines

def is_unit(r):
    return r["bench"] == "pin" and "fragment_bytes" in r

def kib(n):
    return "%d MiB" % (n >> 20) if n % (1 << 20) == 0 else "%d KiB" % (n >> 10)

def pin_table(records):
    pins = [r for r in records if r["bench"] == "pin" and not is_unit(r)]
    if not pins:
        return []
    lines = ["| pin | input -> delivered | size | hot | memory |", "|---|---|---|---|---|"]
    keys = []
    for r in pins:
        k = (r["pin"], r["input"], r["output"], size(r))
        if k not in keys:
            keys.append(k)
    for k in keys:
        rows = {r["residence"]: r for r in pins if (r["pin"], r["input"], r["output"], size(r)) == k}
        cells = []
        for residence in ("hot", "memory"):
            r = rows.get(residence)
            if r is None:
                cells.append("-")
            elif "ns_per_receive" in r:
                cells.append("%.0f ns per Receive" % r["ns_per_receive"])
            else:
                cells.append("%s (%.2fx memcpy of %s)" % (us(r["us"]), r["ratio"], us(r["memcpy_us"])))
        what = "%s pass-through" % k[1] if k[1] == k[2] and "ns_per_receive" in rows.get("hot", {}) else \
            "%s -> %s" % (k[1], k[2])
        lines.append("| %s | %s | %s | %s |" % (k[0], what, k[3], " | ".join(cells)))
    return lines

def unit_table(records):
    units = [r for r in records if is_unit(r)]
    if not units:
        return []
    lines = ["| pin | unit | fragments | hot | memory |", "|---|---|---|---|---|"]
    keys = []
    for r in units:
        k = (r["pin"], r["unit_bytes"], r["fragment_bytes"])
        if k not in keys:
            keys.append(k)
    for k in keys:
        rows = {r["residence"]: r for r in units if (r["pin"], r["unit_bytes"], r["fragment_bytes"]) == k}
        cells = []
        for residence in ("hot", "memory"):
            r = rows.get(residence)
            cells.append("-" if r is None else
                         "%s (%.2fx memcpy of %s)" % (us(r["us"]), r["ratio"], us(r["memcpy_us"])))
        count = next(iter(rows.values()))["fragments_per_unit"]
        lines.append("| %s | %s | %d of %s | %s |" % (k[0], kib(k[1]), count, kib(k[2]), " | ".join(cells)))
    return lines

def graph_table(records):
    graphs = [r for r in records if r["bench"] == "graph"]
    if not graphs:
        return []
    lines = ["| pin | input | size | frames per second into the pin | into the Null Renderer | ratio |",
             "|---|---|---|---|---|---|"]
    for r in graphs:
        lines.append("| %s | %s | %s | %.0f | %.0f | %.2f |" % (r["pin"], r["input"], size(r), r["fps"],
                                                               r["null_fps"], r["ratio"]))
    return lines

BITS = {"win32": "32-bit", "win64": "64-bit"}
for arch in archs:
    records = data[arch]
    out.append("")
    out.append("### %s (%s module and hosts)" % (arch, BITS.get(arch, arch)))
    setup = next((r for r in records if r["bench"] == "convert_setup"), None)
    table = convert_table(records)
    if table:
        out.append("")
        out.append("BGR24 -> YUY2, the conversion library linked into a %s host; each cell the time per frame "
                   "and its multiple of memcpy%s:" % (BITS.get(arch, arch),
                                                       "; the routine chosen by default here: %s" %
                                                       setup["default_routine"] if setup else ""))
        out.append("")
        out += table
    captions = (
        (pin_table, "The real module's pins, in a graph of Wine's filter graph manager with samples of its "
                    "standard memory allocator: time per `IMemInputPin::Receive`, including the delivery to "
                    "a counting callback, and its multiple of memcpy of the sample's bytes:"),
        (unit_table, "The capture pin behind the encoder device (the source named as the device, the encoded "
                     "subtype): time per unit, one `Receive` per fragment, all but the last marked preroll, "
                     "assembled by the pin and delivered once to a counting callback, and its multiple of "
                     "memcpy of the whole unit into one buffer; memory: units making three times the "
                     "last-level cache, visited in turn:"),
        (graph_table, "Frames per second through a graph: our test source pushes one frame again and again "
                      "(writing it into each sample) into the pin, and in an identical graph into Wine's Null "
                      "Renderer, the two graphs in turn; no clock, no time stamps; every frame pushed was "
                      "delivered to the callback:"),
    )
    for make_table, caption in captions:
        table = make_table(records)
        if table:
            out.append("")
            out.append(caption)
            out.append("")
            out += table
    failed = failures(arch)
    if failed:
        out.append("")
        out.append("Not measured or failed on %s:" % arch)
        out.append("")
        out += ["- " + line for line in failed]

def find(records, bench, **match):
    for r in records:
        if r["bench"] == bench and all(r.get(k) == v for k, v in match.items()):
            return r
    return None

# (label, bench, match, field, goal)
TARGETS = []
for w, h in ((1280, 720), (1920, 1080)):
    TARGETS.append(("AVX-512 hot %dx%d, x memcpy" % (w, h), "convert",
                    dict(routine="avx512", residence="hot", width=w, height=h), "ratio", 2.2))
for w, h in ((1280, 720), (1920, 1080)):
    TARGETS.append(("Preview In RGB24 -> YUY2 hot %dx%d, x memcpy per frame" % (w, h), "pin",
                    dict(pin="Preview In", residence="hot", width=w, height=h), "ratio", 2.5))
TARGETS.append(("Capture In device unit from 4 KiB fragments, x memcpy of the unit", "pin",
                dict(pin="Capture In", input="encoded", residence="hot", fragment_bytes=4096), "ratio", 1.3))

out.append("")
out.append("### Targets")
out.append("")
out.append("The goals are set for the 32-bit module; the 64-bit figures are shown beside them.")
out.append("")
out.append("| target | goal | " + " | ".join(archs) + " |")
out.append("|---|---|" + "---|" * len(archs))
for label, bench, match, field, goal in TARGETS:
    cells = []
    for arch in archs:
        r = find(data[arch], bench, **match)
        if r is None or field not in r:
            cells.append("not measured")
            continue
        value = r[field]
        strict = field == "ns_per_receive"
        met = value < goal if strict else value <= goal
        cells.append("%.2f, %s" % (value, "met" if met else "missed by %.0f%%" % (100 * (value / goal - 1))))
    out.append("| %s | %s %g | %s |" % (label, "<" if field == "ns_per_receive" else "<=", goal, " | ".join(cells)))

print("\n".join(out))
PY
exit $status
