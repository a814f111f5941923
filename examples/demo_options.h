// The demo host's command line.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "support/media_types.h"

namespace demo {

struct DemoOptions {
    int frames = 90;     // how long to run: frames, or
    double seconds = 0;  // seconds when > 0
    LONG width = 640;
    LONG height = 480;
    int fps = 30;
    tvtest::VideoFormat format = tvtest::VideoFormat::RGB24;
    tvtest::VideoFormat recvFormat = tvtest::VideoFormat::I420;
    LONG recvWidth = 0;  // 0: half the camera's size
    LONG recvHeight = 0;
    bool device = false;
    bool pace = false;  // deliveries paced by the graph's clock (ITarvelin2)
    std::wstring file;  // non-empty: play this AVI file into "Recv In" instead
    bool seek = false;  // with a file: seek to its middle once it plays
    int snapshotFrame = 10;
    std::wstring snapshotFolder;   // empty: no snapshots
    std::wstring referenceFolder;  // empty: no reference frames
    enum class Progress { Auto, Live, Lines } progress = Progress::Auto;
    bool showSetup = true;
    bool help = false;
};

// Reads argv[1..]; on a bad option gives false and a message naming it.
bool ParseOptions(int argc, char** argv, DemoOptions* options, std::string* error);

void PrintUsage(FILE* out);

// A folder or file argument as a Windows path. Under Wine a Unix path
// ("/tmp/x") becomes the DOS path Wine maps it to (Z:\tmp\x); others are kept.
std::wstring FolderArgument(const char* text);

}  // namespace demo
