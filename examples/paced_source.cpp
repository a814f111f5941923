#include "paced_source.h"

namespace demo {

namespace {

double Seconds(LONGLONG ticks, LONGLONG frequency) { return (double)ticks / (double)frequency; }

}  // namespace

PacedSource::PacedSource(const AM_MEDIA_TYPE& type, int fps, const ALLOCATOR_PROPERTIES& request) : fps_(fps)
{
    src_.Attach(tvtest::TestSource::Create(type));
    src_->SetAllocatorRequest(request);
}

PacedSource::~PacedSource()
{
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
}

bool PacedSource::Start(const RunLimit& limit, HANDLE stop)
{
    // The handle is kept after the thread ends, so an object runs once.
    if (thread_)
        return false;
    limit_ = limit;
    stop_ = stop;
    thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    return thread_ != nullptr;
}

bool PacedSource::Join(DWORD timeoutMs) { return !thread_ || WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0; }

DWORD WINAPI PacedSource::Main(void* self)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<PacedSource*>(self)->Run();
    CoUninitialize();
    return 0;
}

void PacedSource::Run()
{
    LARGE_INTEGER f, t0;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    const REFERENCE_TIME frameTime = 10000000 / fps_;
    for (int i = 0;; ++i) {
        if (limit_.frames > 0 && i >= limit_.frames)
            break;
        const double due = (double)i / fps_;
        if (limit_.seconds > 0 && due >= limit_.seconds)
            break;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const double elapsed = Seconds(now.QuadPart - t0.QuadPart, f.QuadPart);
        if (limit_.seconds > 0 && elapsed >= limit_.seconds)
            break;
        if (freeRunning_) {
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)
                break;
        } else if (due > elapsed) {
            const DWORD waitMs = (DWORD)((due - elapsed) * 1000.0);
            if (WaitForSingleObject(stop_, waitMs) == WAIT_OBJECT_0)
                break;
        } else {
            if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0)
                break;
            if ((elapsed - due) * 1000.0 > worstLateMs_)
                worstLateMs_ = (elapsed - due) * 1000.0;
        }
        const HRESULT hr = PushFrame(i, i * frameTime);
        if (FAILED(hr)) {
            failure_ = hr;
            break;
        }
        frames_ = i + 1;
    }
    eos_ = src_->DeliverEndOfStream();
}

}  // namespace demo
