#!/usr/bin/env bash
# Builds and runs every benchmark and writes bench/results.md and bench/results.png:
#   - natively (Release, one pinned core): the BGR24 -> YUY2 routines beside memcpy, a one-pass
#     read+write and the speed peers that are installed, hot and from memory, as medians of
#     repeated runs and multiples of memcpy measured in the same run; NV12 -> I420 (the capture
#     pin's conversion) beside memcpy of the frame, in random order; the pins' per-sample costs;
#   - under Wine, for the 32-bit and the 64-bit module (bench/run_wine_bench.sh): the routines,
#     the real module's pins, and frames per second beside Wine's Null Renderer.
#
#   bench/run_bench.sh [--core N] [--no-wine]
#
# Builds go to build/bench-native, build/bench-win32 and build/bench-win64. The core defaults
# to 2; the pins' benchmark also uses the two cores after it. TARVELIN_BENCH_REPETITIONS sets
# the runs per benchmark (default 9), TARVELIN_BENCH_NV12_REPETITIONS those of NV12 -> I420
# (default 21).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
core=2
wine=1
while [[ $# -gt 0 ]]; do
    case $1 in
    --core) core=$2; shift 2 ;;
    --no-wine) wine=0; shift ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
repetitions=${TARVELIN_BENCH_REPETITIONS:-9}
nv12_repetitions=${TARVELIN_BENCH_NV12_REPETITIONS:-21}

bash "$root/scripts/install-deps.sh"

# configure <dir> [cmake options...]: a Release build with the benchmarks.
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_BENCH=ON "$@" > /dev/null
}

native=$root/build/bench-native
configure "$native"
cmake --build "$native" --target tarvelin_convert_bench tarvelin_nv12_bench tarvelin_pin_bench

if [[ $wine == 1 ]]; then
    for arch in win32 win64; do
        toolchain=$([[ $arch == win32 ]] && echo i686 || echo x86_64)-w64-mingw32.cmake
        configure "$root/build/bench-$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DTARVELIN_EXAMPLES=OFF
        cmake --build "$root/build/bench-$arch" --target tarvelin convert_bench_host pin_bench_host graph_fps_host
    done
fi

json=$(mktemp)
nv12=$(mktemp)
pins=$(mktemp)
wine_section=$(mktemp)
trap 'rm -f "$json" "$nv12" "$pins" "$wine_section"' EXIT
# The routines are given as multiples of memcpy, so their runs and memcpy's are interleaved in
# random order: a change in the machine's other traffic falls on all of them alike.
taskset -c "$core" "$native/bench/tarvelin_convert_bench" --benchmark_filter='^bgr24/' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
    --benchmark_out="$json" --benchmark_out_format=json
# The same for NV12 -> I420, whose paths and memcpy lie close together.
taskset -c "$core" "$native/bench/tarvelin_nv12_bench" --benchmark_repetitions="$nv12_repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
    --benchmark_out="$nv12" --benchmark_out_format=json
# Three cores: one benchmark streams into two pins on threads of its own.
taskset -c "$core,$((core + 1)),$((core + 2))" "$native/bench/tarvelin_pin_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_out="$pins" --benchmark_out_format=json

wine_status=0
if [[ $wine == 1 ]]; then
    TARVELIN_BENCH_CORE=$core bash "$here/run_wine_bench.sh" "$root/build/bench-win32" "$root/build/bench-win64" \
        > "$wine_section" || wine_status=$?
fi

machine=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
family=$(lscpu | sed -n 's/^CPU family:[[:space:]]*//p' | head -n 1)
model=$(lscpu | sed -n 's/^Model:[[:space:]]*//p' | head -n 1)
[[ -n $family ]] && machine="$machine (family $family, model $model)"
# The first python3 that has matplotlib draws the chart; without one, the table alone.
python=python3
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" > /dev/null && "$candidate" -c 'import matplotlib' 2> /dev/null; then
        python=$candidate
        break
    fi
done
"$python" - "$json" "$nv12" "$pins" "$wine_section" "$here/results.md" "$here/results.png" "$machine" "$core" \
    "$repetitions" "$nv12_repetitions" <<'PY'
import datetime
import json
import sys

source, nv12_source, pin_source, wine_section, markdown, chart, machine, core, repetitions, nv12_repetitions = \
    sys.argv[1:]
with open(source) as f:
    data = json.load(f)

# times[(residence, size)][routine] = median microseconds per frame
times = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median" or b.get("error_occurred"):
        continue
    parts = b["run_name"].split("/")  # bgr24/<routine>/<residence>/<size>/real_time
    if len(parts) < 4 or parts[0] != "bgr24":
        continue
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    times.setdefault((parts[2], parts[3]), {})[parts[1]] = b["real_time"] * scale

def size_key(size):
    w, h = size.split("x")
    return int(w) * int(h)

columns = sorted(times, key=lambda c: (size_key(c[1]), c[0] != "hot"))
order = ["memcpy", "readwrite", "readwrite_stream", "c", "sse2", "ssse3", "avx2", "avx512", "libyuv_i420", "libyuv_argb",
         "swscale"]
routines = [r for r in order if any(r in times[c] for c in columns)]
descriptions = {
    "memcpy": "memcpy of the W x H x 3 source bytes",
    "readwrite": "one pass: reads the source bytes, writes W x H x 2",
    "readwrite_stream": "the same with non-temporal stores",
    "c": "reference",
    "sse2": "SSE2 row",
    "ssse3": "SSSE3 row",
    "avx2": "AVX2 row",
    "avx512": "AVX-512 row",
    "libyuv_i420": "libyuv RGB24ToI420 + I420ToYUY2",
    "libyuv_argb": "libyuv RGB24ToARGB + ARGBToYUY2",
    "swscale": "swscale sws_scale BGR24 -> YUYV422, SWS_POINT",
}

def ratio(column, routine):
    t = times[column]
    return t[routine] / t["memcpy"] if routine in t and "memcpy" in t else None

lines = []
lines.append("# Benchmark results")
lines.append("")
lines.append("## BGR24 -> YUY2 (native)")
lines.append("")
lines.append("- Date: " + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
lines.append("- Machine: " + machine)
ctx = data.get("context", {})
caches = ", ".join("L%d %s %d KiB" % (c["level"], c["type"], c["size"] // 1024) for c in ctx.get("caches", []))
lines.append("- Caches: " + caches)
lines.append("- Pinned to core %s; median of %s runs per benchmark" % (core, repetitions))
lines.append("- hot: the same frame converted again and again; memory: a pool of frames three times the "
             "last-level cache, visited in turn")
lines.append("- Each cell: time per frame, and in brackets the multiple of memcpy of the same source bytes "
             "in the same run")
lines.append("")
lines.append("| routine | " + " | ".join("%s %s" % (c[1], c[0]) for c in columns) + " |")
lines.append("|---|" + "---|" * len(columns))
for r in routines:
    cells = []
    for c in columns:
        if r in times[c]:
            cells.append("%.1f us (%.2fx)" % (times[c][r], ratio(c, r)))
        else:
            cells.append("-")
    lines.append("| %s (%s) | " % (r, descriptions.get(r, r)) + " | ".join(cells) + " |")

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    shown = [r for r in routines if r != "memcpy"]
    fig, ax = plt.subplots(figsize=(12, 5.5))
    width = 0.8 / len(shown)
    for i, r in enumerate(shown):
        values = [ratio(c, r) or 0 for c in columns]
        ax.bar([x + i * width for x in range(len(columns))], values, width, label=r)
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.set_yscale("log")
    ax.set_xticks([x + 0.4 - width / 2 for x in range(len(columns))])
    ax.set_xticklabels(["%s %s" % (c[1], c[0]) for c in columns])
    ax.set_ylabel("time per frame / memcpy of the source bytes (log)")
    ax.set_title("BGR24 -> YUY2 on %s, %s" % (machine, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")))
    ax.legend(ncol=len(shown), fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.08))
    fig.tight_layout()
    fig.savefig(chart, dpi=110)
    lines.append("")
    lines.append("![time per frame as a multiple of memcpy](results.png)")
except ImportError:
    lines.append("")
    lines.append("(No chart: python3 has no matplotlib.)")

# NV12 -> I420 (bench/nv12_bench.cpp): nv12[(residence, size)][what] = median microseconds.
with open(nv12_source) as f:
    nv12_data = json.load(f)
nv12 = {}
for b in nv12_data["benchmarks"]:
    if b.get("aggregate_name") != "median" or b.get("error_occurred"):
        continue
    parts = b["run_name"].split("/")  # nv12/<what>/<residence>/<size>/real_time
    if len(parts) < 4 or parts[0] != "nv12":
        continue
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    nv12.setdefault((parts[2], parts[3]), {})[parts[1]] = b["real_time"] * scale
nv12_columns = sorted(nv12, key=lambda c: (size_key(c[1]), c[0] != "hot"))
NV12_ORDER = ["memcpy", "avx512", "avx2", "ssse3", "sse2", "c", "libyuv"]
NV12_NAMES = {"memcpy": "memcpy of the W x H x 3/2 frame", "avx512": "AVX-512 row", "avx2": "AVX2 row",
              "ssse3": "SSSE3 row", "sse2": "SSE2 row", "c": "reference", "libyuv": "libyuv NV12ToI420"}
# The path the conversion chooses by default: the first of its table this CPU has.
nv12_chosen = next((p for p in NV12_ORDER[1:6] if any(p in nv12[c] for c in nv12_columns)), None)

def nv12_ratio(column, what):
    t = nv12.get(column, {})
    return t[what] / t["memcpy"] if what in t and "memcpy" in t else None

if nv12_columns:
    lines.append("")
    lines.append("## NV12 -> I420 (native)")
    lines.append("")
    lines.append("- Pinned to core %s; median of %s runs per benchmark, all runs interleaved in random order"
                 % (core, nv12_repetitions))
    lines.append("- The luma plane copied, the chroma pairs split into the U and V planes; memcpy copies the same "
                 "W x H x 3/2 bytes. Chosen by default on this CPU: %s" % nv12_chosen)
    lines.append("")
    lines.append("| routine | " + " | ".join("%s %s" % (c[1], c[0]) for c in nv12_columns) + " |")
    lines.append("|---|" + "---|" * len(nv12_columns))
    for what in NV12_ORDER:
        if not any(what in nv12[c] for c in nv12_columns):
            continue
        cells = ["%.1f us (%.2fx)" % (nv12[c][what], nv12_ratio(c, what)) if what in nv12[c] else "-"
                 for c in nv12_columns]
        lines.append("| %s (%s) | " % (what, NV12_NAMES[what]) + " | ".join(cells) + " |")

# The pins' per-sample costs (bench/pin_bench.cpp), medians.
with open(pin_source) as f:
    pin_runs = {b["run_name"]: b["real_time"] * {"ns": 1.0, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                for b in json.load(f)["benchmarks"] if b.get("aggregate_name") == "median"}
lines.append("")
lines.append("## The pins, per sample (native; frames of 1280x720)")
lines.append("")
lines.append("| pin and work | time | multiple of memcpy of the same bytes | beside the same Receive with the "
             "sample callback alone |")
lines.append("|---|---|---|---|")
# (benchmark, label, memcpy of the same bytes, the row it adds to)
TIMED = "BM_RecvTimed/sample_i420_1280x720"
TIMED_SMALL = "BM_RecvTimed/sample_yuy2_16x2"
FRAME_I420 = "BM_FrameMemcpy/1382400"
UNIT = "BM_FrameMemcpy/1048576"
for name, label, copy, plain in (
        ("BM_RecvPassThrough", "Recv In, pass-through Receive", None, None),
        (TIMED, "Recv In, pass-through Receive of samples with times, to the sample callback", None, None),
        ("BM_RecvTimed/unit_i420_1280x720", "Recv In, the same to an ITarvelin2 unit callback alone", None, TIMED),
        ("BM_RecvTimed/sample_unit_i420_1280x720", "Recv In, the same to the sample callback and a unit callback",
         None, TIMED),
        ("BM_RecvTimed/sample_keep_i420_1280x720",
         "Recv In, the same to the sample callback, keeping a copy of the latest unit", FRAME_I420, TIMED),
        (TIMED_SMALL, "Recv In, pass-through Receive of 64-byte samples (YUY2 16x2) with times, to the sample "
         "callback", None, None),
        ("BM_RecvTimed/sample_keep_yuy2_16x2", "Recv In, the same, keeping a copy of the latest unit", None,
         TIMED_SMALL),
        ("BM_CaptureYv12Reorder", "Capture In, YV12 -> I420 re-order", FRAME_I420, None),
        ("BM_CaptureNv12ToI420", "Capture In, NV12 -> I420", FRAME_I420, None),
        ("BM_PreviewRgb24ToYuy2", "Preview In, RGB24 -> YUY2", "BM_FrameMemcpy/2764800", None),
        ("BM_CaptureDeviceAssembly/4096", "Capture In, a 1 MiB device unit from 4 KiB fragments", UNIT, None),
        ("BM_CaptureDeviceAssembly/65536", "Capture In, a 1 MiB device unit from 64 KiB fragments", UNIT, None),
        ("BM_FrameMemcpy/1382400", "memcpy of a 1280x720 I420 frame (1350 KiB)", None, None),
        ("BM_FrameMemcpy/2764800", "memcpy of a 1280x720 RGB24 frame (2700 KiB)", None, None),
        ("BM_FrameMemcpy/1048576", "memcpy of a 1 MiB unit", None, None),
        ("BM_RecvPassThroughWhileOthersStream/0/real_time",
         "Recv In, pass-through Receive while two threads stream into Capture In and Preview In of the same filter",
         None, None),
        ("BM_RecvPassThroughWhileOthersStream/1/real_time",
         "Recv In, the same while the two threads stream into another filter", None, None)):
    if name not in pin_runs:
        continue
    t = pin_runs[name]
    shown = "%.1f ns" % t if t < 1000 else "%.1f us" % (t / 1000)
    multiple = "%.2fx" % (t / pin_runs[copy]) if copy in pin_runs else "-"
    extra = "%+.1f ns" % (t - pin_runs[plain]) if plain in pin_runs and t < 1000 else \
        "%+.1f us" % ((t - pin_runs[plain]) / 1000) if plain in pin_runs else "-"
    lines.append("| %s | %s | %s | %s |" % (label, shown, multiple, extra))

# The targets, judged at the sizes they name.
def check(label, value, limit, better, unit=""):
    sign = {"below": "<=", "under": "<", "above": ">="}[better]
    if value is None:
        return "| %s | - | %s %.2f%s | not measured |" % (label, sign, limit, unit)
    met = {"below": value <= limit, "under": value < limit, "above": value >= limit}[better]
    missed = 100 * (value / limit - 1) if better != "above" else 100 * (1 - value / limit)
    return "| %s | %.2f%s | %s %.2f%s | %s |" % (label, value, unit, sign, limit, unit,
                                                 "met" if met else "missed by %.0f%%" % missed)

def pin_ratio(name, copy):
    return pin_runs[name] / pin_runs[copy] if name in pin_runs and copy in pin_runs else None

lines.append("")
lines.append("## Targets (native)")
lines.append("")
lines.append("| target | measured | goal | result |")
lines.append("|---|---|---|---|")
for size in ["1280x720", "1920x1080"]:
    hot, mem = ("hot", size), ("memory", size)
    t = times.get(hot, {})
    lines.append(check("avx512 hot %s, x memcpy" % size, ratio(hot, "avx512") if t else None, 1.8, "below"))
    libyuv = [t[r] for r in ("libyuv_i420", "libyuv_argb") if r in t]
    lines.append(check("avx512 hot %s, times faster than libyuv's fastest route to YUY2" % size,
                       min(libyuv) / t["avx512"] if libyuv and "avx512" in t else None, 2.0, "above"))
    lines.append(check("avx512 memory %s, x memcpy" % size, ratio(mem, "avx512") if mem in times else None, 1.1,
                       "below"))
for size in ["1280x720", "1920x1080"]:
    for residence in ("hot", "memory"):
        lines.append(check("NV12 -> I420 (%s) %s %s, x memcpy of the frame" % (nv12_chosen, residence, size),
                           nv12_ratio((residence, size), nv12_chosen), 1.1, "below"))
lines.append(check("Capture In NV12 -> I420 Receive 1280x720 hot, x memcpy of the frame",
                   pin_ratio("BM_CaptureNv12ToI420", FRAME_I420), 1.1, "below"))
lines.append(check("Capture In device unit from 4 KiB fragments, x memcpy of the unit",
                   pin_ratio("BM_CaptureDeviceAssembly/4096", UNIT), 1.15, "below"))
lines.append(check("Recv In pass-through Receive", pin_runs.get("BM_RecvPassThrough"), 60, "under", " ns"))

with open(wine_section) as f:
    wine = f.read().strip()
if wine:
    lines.append("")
    lines.append(wine)

with open(markdown, "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote", markdown)
PY
if [[ $wine_status != 0 ]]; then
    echo "the Wine benchmarks failed (exit $wine_status); see above" >&2
    exit 1
fi
