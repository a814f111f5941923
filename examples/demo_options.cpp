#include "demo_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace demo {

namespace {

// Limits for each side of a frame. The help text prints them from here, but the error messages in
// ParseOptions spell out 16 and 4096, so both must change together.
const LONG kMinSide = 16;
const LONG kMaxSide = 4096;

// Accepts text only when all of it is a decimal number within lo..hi: "12px" and an empty string
// fail. *value stays untouched on failure.
bool ParseInt(const char* text, long lo, long hi, long* value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno but never clears it, so an earlier error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *value = v;
    return true;
}

// Odd sides are refused because the 4:2:0 formats, I420 and YV12, keep one chroma sample for every
// two pixels in each direction.
bool ParseSide(const char* text, LONG* value)
{
    long v = 0;
    if (!ParseInt(text, kMinSide, kMaxSide, &v) || v % 2 != 0)
        return false;
    *value = (LONG)v;
    return true;
}

// Names match in any letter case. With recv set, entries whose forRecv is false are passed over,
// so "rgb24" is valid for the camera only.
bool ParseFormat(const char* text, bool recv, tvtest::VideoFormat* format)
{
    struct Name {
        const char* text;
        tvtest::VideoFormat format;
        bool forRecv;
    };
    const Name names[] = {{"rgb24", tvtest::VideoFormat::RGB24, false},
                          {"yv12", tvtest::VideoFormat::YV12, true},
                          {"i420", tvtest::VideoFormat::I420, true},
                          {"yuy2", tvtest::VideoFormat::YUY2, true}};
    for (const Name& n : names)
        if (_stricmp(text, n.text) == 0 && (n.forRecv || !recv)) {
            *format = n.format;
            return true;
        }
    return false;
}

}  // namespace

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "usage: demo_host [options]\n"
                 "\n"
                 "Builds a graph with the platform's filter graph manager: a synthetic camera (a moving\n"
                 "test pattern) through the Smart Tee into \"Capture In\" and \"Preview In\", a second\n"
                 "source into \"Recv In\"; runs it and shows what the host's callbacks receive.\n"
                 "\n"
                 "  --frames N           run for N frames (default 90)\n"
                 "  --seconds S          run for S seconds instead (e.g. 2.5)\n"
                 "  --width W            camera frame width, even, %ld..%ld (default 640)\n"
                 "  --height H           camera frame height, even, %ld..%ld (default 480)\n"
                 "  --fps F              frames per second of every source, 1..240 (default 30)\n"
                 "  --format F           camera format: rgb24 (bottom-up), yv12, i420, yuy2 (default rgb24)\n"
                 "  --recv-format F      \"Recv In\" source format: i420, yuy2, yv12 (default i420)\n"
                 "  --recv-size WxH      \"Recv In\" frame size, even (default half the camera's)\n"
                 "  --device             feed \"Capture In\" from a synthetic encoder device (\"Nubrix\n"
                 "                       AVStream Device\", units in 1-4 fragments); the camera then\n"
                 "                       feeds \"Preview In\" directly\n"
                 "  --pace               deliver paced by the graph's clock (ITarvelin2::SetClockPacing):\n"
                 "                       the sources push as fast as the filter takes their time-stamped\n"
                 "                       frames; shows the intervals between deliveries\n"
                 "  --file PATH.avi      play an AVI file (the platform's file source and AVI splitter)\n"
                 "                       into \"Recv In\" instead of the sources, with its duration\n"
                 "  --seek               with --file: seek to the middle once the first frame has come\n"
                 "                       and show the first frame's time after the seek\n"
                 "  --snapshot DIR       write capture.png, preview.png, recv.png: one delivered frame of\n"
                 "                       each pin, decoded to RGB\n"
                 "  --snapshot-frame K   which frame to keep, from 0 (default 10; the last when fewer came)\n"
                 "  --dump-reference DIR write capture.ppm, preview.ppm, recv.ppm: the test pattern of\n"
                 "                       the kept frames as the sources drew them\n"
                 "  --progress MODE      auto (default: in place on a terminal), live, lines\n"
                 "  --no-setup           skip the registration, filter mapper and pin listing\n"
                 "  --help               this text\n"
                 "\n"
                 "DIR is a Windows path (Z:\\tmp\\shots); under Wine a Unix path (/tmp/shots) works too.\n"
                 "Exit code: 0 when every pin delivered what was sent, 1 when a check failed, 2 for a\n"
                 "bad command line.\n",
                 kMinSide, kMaxSide, kMinSide, kMaxSide);
}

// When the export is absent or gives null, a Unix path falls through to the plain conversion below
// and keeps its spelling.
std::wstring FolderArgument(const char* text)
{
    if (text[0] == '/') {
        // Wine's own export; absent on Windows.
        typedef WCHAR*(CDECL * ToDos)(const char*);
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        // Looked up at run time, because a static import would keep the program from loading on
        // Windows.
        FARPROC proc = kernel ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
        ToDos toDos = nullptr;
        // Copies the pointer's bits, which avoids a cast between unrelated function types.
        if (proc)
            std::memcpy(&toDos, &proc, sizeof toDos);
        if (toDos) {
            if (WCHAR* dos = toDos(text)) {
                std::wstring path = dos;
                // The string comes from the process heap and is released here, after path has
                // taken its own copy.
                HeapFree(GetProcessHeap(), 0, dos);
                return path;
            }
        }
    }
    // A length of -1 makes the count include the terminating null: "abc" gives n = 4 and a path of
    // 3 characters. A failed conversion (0) or empty text (1) gives an empty path, which
    // DemoOptions reads as no folder.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring path(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_ACP, 0, text, -1, &path[0], n);
    return path;
}

bool ParseOptions(int argc, char** argv, DemoOptions* o, std::string* error)
{
    bool sawFrames = false, sawSeconds = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                *error = opt + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        auto bad = [&](const char* v, const char* what) {
            *error = opt + " takes " + what + ", not '" + v + "'";
            return false;
        };
        const char* v = nullptr;
        long n = 0;
        if (opt == "--help" || opt == "-h" || opt == "/?") {
            o->help = true;
        } else if (opt == "--frames") {
            if (!value(&v))
                return false;
            if (!ParseInt(v, 1, 1000000, &n))
                return bad(v, "a whole number from 1 to 1000000");
            o->frames = (int)n;
            sawFrames = true;
        } else if (opt == "--seconds") {
            if (!value(&v))
                return false;
            char* end = nullptr;
            const double s = std::strtod(v, &end);
            if (!*v || *end != '\0' || !(s > 0 && s <= 86400))
                return bad(v, "a number of seconds above 0 and up to 86400");
            o->seconds = s;
            sawSeconds = true;
        } else if (opt == "--width") {
            if (!value(&v))
                return false;
            if (!ParseSide(v, &o->width))
                return bad(v, "an even number from 16 to 4096");
        } else if (opt == "--height") {
            if (!value(&v))
                return false;
            if (!ParseSide(v, &o->height))
                return bad(v, "an even number from 16 to 4096");
        } else if (opt == "--fps") {
            if (!value(&v))
                return false;
            if (!ParseInt(v, 1, 240, &n))
                return bad(v, "a whole number from 1 to 240");
            o->fps = (int)n;
        } else if (opt == "--format") {
            if (!value(&v))
                return false;
            if (!ParseFormat(v, false, &o->format))
                return bad(v, "rgb24, yv12, i420 or yuy2");
        } else if (opt == "--recv-format") {
            if (!value(&v))
                return false;
            if (!ParseFormat(v, true, &o->recvFormat))
                return bad(v, "i420, yuy2 or yv12");
        } else if (opt == "--recv-size") {
            if (!value(&v))
                return false;
            const char* x = std::strchr(v, 'x');
            if (!x)
                x = std::strchr(v, 'X');
            const std::string w = x ? std::string(v, x) : std::string();
            if (!x || !ParseSide(w.c_str(), &o->recvWidth) || !ParseSide(x + 1, &o->recvHeight))
                return bad(v, "WIDTHxHEIGHT, both even, from 16 to 4096");
        } else if (opt == "--device") {
            o->device = true;
        } else if (opt == "--pace") {
            o->pace = true;
        } else if (opt == "--file") {
            if (!value(&v))
                return false;
            o->file = FolderArgument(v);
        } else if (opt == "--seek") {
            o->seek = true;
        } else if (opt == "--snapshot") {
            if (!value(&v))
                return false;
            o->snapshotFolder = FolderArgument(v);
        } else if (opt == "--snapshot-frame") {
            if (!value(&v))
                return false;
            if (!ParseInt(v, 0, 1000000, &n))
                return bad(v, "a frame number from 0");
            o->snapshotFrame = (int)n;
        } else if (opt == "--dump-reference") {
            if (!value(&v))
                return false;
            o->referenceFolder = FolderArgument(v);
        } else if (opt == "--progress") {
            if (!value(&v))
                return false;
            if (std::strcmp(v, "auto") == 0)
                o->progress = DemoOptions::Progress::Auto;
            else if (std::strcmp(v, "live") == 0)
                o->progress = DemoOptions::Progress::Live;
            else if (std::strcmp(v, "lines") == 0)
                o->progress = DemoOptions::Progress::Lines;
            else
                return bad(v, "auto, live or lines");
        } else if (opt == "--no-setup") {
            o->showSetup = false;
        } else {
            *error = "unknown option '" + opt + "'";
            return false;
        }
    }
    if (sawFrames && sawSeconds) {
        *error = "--frames and --seconds cannot both be given";
        return false;
    }
    if (o->seek && o->file.empty()) {
        *error = "--seek needs --file";
        return false;
    }
    if (!o->file.empty() && o->device) {
        *error = "--file and --device cannot both be given";
        return false;
    }
    if (sawSeconds)
        o->frames = 0;
    if (o->recvWidth == 0) {
        o->recvWidth = (o->width / 2 + 1) & ~1L;
        o->recvHeight = (o->height / 2 + 1) & ~1L;
        if (o->recvWidth < kMinSide)
            o->recvWidth = kMinSide;
        if (o->recvHeight < kMinSide)
            o->recvHeight = kMinSide;
    }
    return true;
}

}  // namespace demo
