#!/usr/bin/env bash
# Runs the BGR24 -> YUY2 benchmarks pinned to one core and writes bench/results.md: the medians
# of repeated runs, each as a multiple of memcpy of the same source bytes measured in the same
# run, with the date and the machine; and bench/results.png, a chart of the same, when python3
# has matplotlib.
#
#   bench/run_bench.sh [build directory] [core]
#
# The build directory is one configured with TARVELIN_BENCH=ON in Release (default:
# build/native, the native preset); the core defaults to 2. TARVELIN_BENCH_REPETITIONS sets the
# number of runs per benchmark (default 9).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/native}
core=${2:-2}
repetitions=${TARVELIN_BENCH_REPETITIONS:-9}
bench=$build/bench/tarvelin_convert_bench
if [[ ! -x $bench ]]; then
    echo "no $bench: build with -DTARVELIN_BENCH=ON first" >&2
    exit 1
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
taskset -c "$core" "$bench" --benchmark_filter='^bgr24/' --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
    --benchmark_out="$json" --benchmark_out_format=json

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
"$python" - "$json" "$here/results.md" "$here/results.png" "$machine" "$core" "$repetitions" <<'PY'
import datetime
import json
import sys

source, markdown, chart, machine, core, repetitions = sys.argv[1:]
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
order = ["memcpy", "readwrite", "readwrite_stream", "c", "sse2", "ssse3", "avx2", "libyuv_i420", "libyuv_argb", "swscale"]
routines = [r for r in order if any(r in times[c] for c in columns)]
descriptions = {
    "memcpy": "memcpy of the W x H x 3 source bytes",
    "readwrite": "one pass: reads the source bytes, writes W x H x 2",
    "readwrite_stream": "the same with non-temporal stores",
    "c": "reference",
    "sse2": "SSE2 row",
    "ssse3": "SSSE3 row",
    "avx2": "AVX2 row",
    "libyuv_i420": "libyuv RGB24ToI420 + I420ToYUY2",
    "libyuv_argb": "libyuv RGB24ToARGB + ARGBToYUY2",
    "swscale": "swscale sws_scale BGR24 -> YUYV422, SWS_POINT",
}

def ratio(column, routine):
    t = times[column]
    return t[routine] / t["memcpy"] if routine in t and "memcpy" in t else None

lines = []
lines.append("# BGR24 -> YUY2 benchmark results")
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

# The targets, judged at the sizes they name.
def check(label, value, limit, better):
    if value is None:
        return "| %s | - | %s | not measured |" % (label, limit)
    met = value <= limit if better == "below" else value >= limit
    return "| %s | %.2f | %s %.2f | %s |" % (label, value, "<=" if better == "below" else ">=", limit,
                                             "met" if met else "missed by %.0f%%" % (
                                                 100 * (value / limit - 1) if better == "below"
                                                 else 100 * (1 - value / limit)))

lines.append("")
lines.append("## Targets")
lines.append("")
lines.append("| target | measured | goal | result |")
lines.append("|---|---|---|---|")
for size in ["1280x720", "1920x1080"]:
    hot, mem = ("hot", size), ("memory", size)
    if hot not in times:
        continue
    lines.append(check("avx2 hot %s, x memcpy" % size, ratio(hot, "avx2"), 2.5, "below"))
    t = times[hot]
    if "libyuv_i420" in t and "avx2" in t:
        lines.append(check("avx2 hot %s, times faster than libyuv I420 route" % size,
                           t["libyuv_i420"] / t["avx2"], 1.2, "above"))
    if mem in times:
        lines.append(check("avx2 memory %s, x memcpy" % size, ratio(mem, "avx2"), 1.3, "below"))
    lines.append(check("ssse3 hot %s, x memcpy" % size, ratio(hot, "ssse3"), 5.0, "below"))
    lines.append(check("sse2 hot %s, x memcpy" % size, ratio(hot, "sse2"), 10.0, "below"))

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
    ax.set_title("BGR24 -> YUY2 on %s" % machine)
    ax.legend(ncol=len(shown), fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.08))
    fig.tight_layout()
    fig.savefig(chart, dpi=110)
    lines.append("")
    lines.append("![time per frame as a multiple of memcpy](results.png)")
except ImportError:
    lines.append("")
    lines.append("(No chart: python3 has no matplotlib.)")

with open(markdown, "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote", markdown)
PY
