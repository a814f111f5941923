// A source filter of ours (the Wine tests' TestSource) with a thread of its
// own that pushes one frame's samples each frame period, as a live device
// does, until a number of frames or a time is reached or it is told to stop;
// it then delivers end of stream.
//
// The thread starts once the graph runs. Frames are due at start + n / fps;
// a frame that is late is pushed at once and none is skipped. A free-running
// source pushes each frame as soon as the previous push returned, leaving the
// pace to the downstream filter (a renderer paced by the graph's clock).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "support/media_types.h"
#include "support/test_source.h"

namespace demo {

struct RunLimit {
    int frames = 0;      // > 0: this many frames
    double seconds = 0;  // > 0: until this much time has passed since the start
};

class PacedSource {
public:
    PacedSource(const AM_MEDIA_TYPE& type, int fps, const ALLOCATOR_PROPERTIES& request);
    virtual ~PacedSource();
    PacedSource(const PacedSource&) = delete;
    PacedSource& operator=(const PacedSource&) = delete;

    IBaseFilter* Filter() { return src_.Get(); }
    IPin* OutputPin() { return src_->OutputPin(); }
    ALLOCATOR_PROPERTIES Allocator() { return src_->AllocatorProperties(); }

    // Starts the thread; `stop` (a manual-reset event) ends it early.
    bool Start(const RunLimit& limit, HANDLE stop);
    // Before Start: push without waiting for each frame's time.
    void SetFreeRunning(bool free) { freeRunning_ = free; }
    bool FreeRunning() const { return freeRunning_; }
    HANDLE Thread() const { return thread_; }
    bool Join(DWORD timeoutMs);

    // After Join: frames pushed whole, the first failure (S_OK when none), the
    // end of stream's answer, and the latest a frame was pushed after its time.
    int Frames() const { return frames_; }
    HRESULT Failure() const { return failure_; }
    HRESULT EndOfStreamResult() const { return eos_; }
    double WorstLateMs() const { return worstLateMs_; }

protected:
    // Pushes frame `index` (0, 1, ...) with `time` as its start time; gives
    // the first failure of its pushes.
    virtual HRESULT PushFrame(int index, REFERENCE_TIME time) = 0;

    Microsoft::WRL::ComPtr<tvtest::TestSource> src_;
    const int fps_;

private:
    static DWORD WINAPI Main(void* self);
    void Run();

    RunLimit limit_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    int frames_ = 0;
    HRESULT failure_ = S_OK;
    HRESULT eos_ = S_OK;
    double worstLateMs_ = 0;
    bool freeRunning_ = false;
};

}  // namespace demo
