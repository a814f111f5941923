// A reference clock for tests: real time, in 100 ns units, from zero at its
// construction. Filters only read it; a paced wait sleeps until it reaches a
// unit's time, as it would with the graph's clock.
//
//   testsupport::TestClock clock;
//   filter->SetSyncSource(&clock);
//   filter->Run(clock.Now() + 200000);     // stream time 0 is 20 ms from now
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <chrono>

namespace testsupport {

class TestClock final : public IReferenceClock {
public:
    TestClock() : origin_(std::chrono::steady_clock::now()) {}
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    ~TestClock() = default;

    REFERENCE_TIME Now() const
    {
        const auto elapsed = std::chrono::steady_clock::now() - origin_;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    }
    LONG RefCount() const { return refs_.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IReferenceClock)) {
            *ppv = static_cast<IReferenceClock*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }

    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override
    {
        if (!pTime) {
            return E_POINTER;
        }
        *pTime = Now();
        return S_OK;
    }
    // Filters here never ask to be woken by the clock.
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

private:
    const std::chrono::steady_clock::time_point origin_;
    std::atomic<LONG> refs_{0};
};

}  // namespace testsupport
