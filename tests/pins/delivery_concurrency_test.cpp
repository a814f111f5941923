// A sample held inside its callback while other threads stop, pause,
// disconnect or re-register: nothing waits for a delivery while holding a
// lock the delivery asks for, every Stop returns only after the delivery, and
// a setter returns only once the old registration is no longer running.
#include "tests/pins/pin_fixture.h"
#include "tests/pins/waits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;
using namespace std::chrono_literals;

// A sample callback that keeps its delivery until released, then runs an
// action on the delivering thread and reads every byte it was given.
class HeldCallback {
public:
    static void Callback(void* context, BYTE* data, LONG length)
    {
        auto* self = static_cast<HeldCallback*>(context);
        self->m_inProgress.fetch_add(1);
        {
            std::unique_lock<std::mutex> lock(self->m_mutex);
            self->m_entered = true;
            self->m_changed.notify_all();
            self->m_changed.wait(lock, [self] { return self->m_released; });
        }
        if (self->m_action) {
            self->m_action();
        }
        unsigned sum = 0;
        for (LONG i = 0; i < length; ++i) {
            sum += data[i];
        }
        self->m_checksum.store(sum);
        self->m_calls.fetch_add(1);
        self->m_inProgress.fetch_sub(1);
    }

    // The same as a format callback.
    static void FormatCallback(void* context, VideoFormatInfo*, int) { Callback(context, nullptr, 0); }

    // Runs on the delivering thread after the release.
    void OnRelease(std::function<void()> action) { m_action = std::move(action); }

    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kDeadlock, [this] { return m_entered; })) {
            std::fprintf(stderr, "the sample never reached its callback\n");
            std::_Exit(1);
        }
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    int InProgress() const { return m_inProgress.load(); }
    long Calls() const { return m_calls.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    std::function<void()> m_action;
    std::atomic<int> m_inProgress{0};
    std::atomic<long> m_calls{0};
    std::atomic<unsigned> m_checksum{0};
};

struct PinCase {
    PinIndex pin;
    const GUID* subtype;
    size_t bytes;  // one 64x48 frame
};

// Each pin with the layout that makes it use its own buffer where it has one.
const PinCase kPinCases[] = {
    {kCapture, &MEDIASUBTYPE_YV12, 64 * 48 * 3 / 2},
    {kPreview, &MEDIASUBTYPE_RGB24, 64 * 48 * 3},
    {kRecv, &MEDIASUBTYPE_YUY2, 64 * 48 * 2},
};

class DeliveryConcurrencyTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureFormat(64, 48, 30);
        m_pControl->SetPreviewFormat(64, 48, 30);
    }

    void Register(PinIndex pin, SampleCallback callback, void* context)
    {
        if (pin == kCapture) {
            m_pControl->SetCaptureCallback(callback, context);
        } else if (pin == kPreview) {
            m_pControl->SetPreviewCallback(callback, context);
        } else {
            m_pControl->SetRecvCallback(callback, context);
        }
    }

    // Connects and runs the pin, and delivers one sample on a thread of its
    // own into the held callback; returns once the callback holds it.
    std::future<HRESULT> StartHeldDelivery(const PinCase& c, HeldCallback* held)
    {
        EXPECT_EQ(Connect(c.pin, VideoInfo(*c.subtype, 64, 48)), S_OK);
        Register(c.pin, HeldCallback::Callback, held);
        EXPECT_EQ(m_pFilter->Run(0), S_OK);
        auto delivery = DeliverOnThread(c);
        held->WaitUntilEntered();
        return delivery;
    }

    // Delivers one sample into the pin on a thread of its own.
    std::future<HRESULT> DeliverOnThread(const PinCase& c)
    {
        return std::async(std::launch::async, [this, c] {
            TestSample sample(Pattern(c.bytes, 5));
            return Deliver(c.pin, &sample);
        });
    }

    // Calls that a callback may make, most of them taking the filter lock.
    // Answers the first failure, or S_OK.
    HRESULT CallIntoTheFilter(PinIndex pin)
    {
        HRESULT result = S_OK;
        auto note = [&result](HRESULT hr) {
            if (FAILED(hr) && result == S_OK) {
                result = hr;
            }
        };
        AM_MEDIA_TYPE mt{};
        note(Pin(pin)->ConnectionMediaType(&mt));
        note(Pin(pin)->QueryAccept(&mt));
        FreeMediaType(mt);
        IPin* pPeer = nullptr;
        note(Pin(pin)->ConnectedTo(&pPeer));
        if (pPeer) {
            pPeer->Release();
        }
        IPin* pFound = nullptr;
        note(m_pFilter->FindPin(L"Recv In", &pFound));
        if (pFound) {
            pFound->Release();
        }
        FILTER_INFO info{};
        note(m_pFilter->QueryFilterInfo(&info));
        if (info.pGraph) {
            info.pGraph->Release();
        }
        FILTER_STATE state = State_Running;
        note(m_pFilter->GetState(0, &state));
        note(m_pControl->SetCaptureFormat(64, 48, 30));
        return result;
    }
};

TEST_F(DeliveryConcurrencyTest, StopAndDisconnectWaitForTheSampleInFlight)
{
    for (const PinCase& c : kPinCases) {
        SCOPED_TRACE(c.pin);
        HeldCallback held;
        std::atomic<HRESULT> insideCallback{E_FAIL};
        held.OnRelease([&] { insideCallback.store(CallIntoTheFilter(c.pin)); });
        auto delivery = StartHeldDelivery(c, &held);

        auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
        // Disconnection is refused until the filter is stopped, then waits
        // for the delivery without holding the filter lock.
        auto disconnect = std::async(std::launch::async, [this, c] {
            HRESULT hr = VFW_E_NOT_STOPPED;
            while ((hr = Source(c.pin).Pin().DisconnectBoth()) == VFW_E_NOT_STOPPED) {
                std::this_thread::yield();
            }
            return hr;
        });
        EXPECT_TRUE(StillWaiting(stop));
        EXPECT_TRUE(StillWaiting(disconnect));

        held.Release();
        EXPECT_EQ(Await(stop, "Stop"), S_OK);
        EXPECT_EQ(held.InProgress(), 0);
        EXPECT_EQ(Await(disconnect, "Disconnect"), S_OK);
        EXPECT_EQ(Await(delivery, "Receive"), S_OK);
        // The pin was still connected while its callback ran.
        EXPECT_EQ(insideCallback.load(), S_OK);
        EXPECT_EQ(held.Calls(), 1);
        Register(c.pin, nullptr, nullptr);
    }
}

TEST_F(DeliveryConcurrencyTest, PauseWhileAStopWaitsWaitsForTheSampleToo)
{
    for (const PinCase& c : kPinCases) {
        SCOPED_TRACE(c.pin);
        HeldCallback held;
        std::atomic<HRESULT> insideCallback{E_FAIL};
        held.OnRelease([&] { insideCallback.store(CallIntoTheFilter(c.pin)); });
        auto delivery = StartHeldDelivery(c, &held);

        auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
        while (!m_pFilter->IsStopped()) {
            std::this_thread::yield();
        }
        // Leaving the stopped state activates the pins, which must not happen
        // under a delivery that began before the stop.
        auto pause = std::async(std::launch::async, [this] { return m_pFilter->Pause(); });
        EXPECT_TRUE(StillWaiting(pause));
        EXPECT_TRUE(StillWaiting(stop));

        held.Release();
        EXPECT_EQ(Await(stop, "Stop"), S_OK);
        EXPECT_EQ(Await(pause, "Pause"), S_OK);
        EXPECT_EQ(Await(delivery, "Receive"), S_OK);
        EXPECT_EQ(insideCallback.load(), S_OK);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
        Register(c.pin, nullptr, nullptr);
    }
}

TEST_F(DeliveryConcurrencyTest, EveryStopWaitsForTheSampleInFlight)
{
    HeldCallback held;
    auto delivery = StartHeldDelivery(kPinCases[0], &held);
    auto first = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    auto second = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    EXPECT_TRUE(StillWaiting(first));
    EXPECT_TRUE(StillWaiting(second));
    // The filter is already stopped: a third Stop from here waits as well.
    auto third = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    EXPECT_TRUE(StillWaiting(third));

    held.Release();
    for (auto* stop : {&first, &second, &third}) {
        EXPECT_EQ(Await(*stop, "Stop"), S_OK);
        EXPECT_EQ(held.InProgress(), 0);
    }
    EXPECT_EQ(Await(delivery, "Receive"), S_OK);
}

// An "enough frames" rule: Stop from inside a callback stops the filter. It
// waits for every other delivery, not for its own; changing a connection
// from there would still wait for the callback itself and is refused.
TEST_F(DeliveryConcurrencyTest, StopFromInsideACallbackStopsTheFilter)
{
    HeldCallback capture;
    HeldCallback preview;
    std::atomic<HRESULT> stop{E_FAIL};
    std::atomic<int> previewRunningAfterStop{-1};
    std::atomic<HRESULT> disconnect{S_OK};
    capture.OnRelease([&] {
        stop.store(m_pFilter->Stop());
        previewRunningAfterStop.store(preview.InProgress());
        disconnect.store(Pin(kCapture)->Disconnect());
    });
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 64, 48)), S_OK);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 64, 48)), S_OK);
    Register(kCapture, HeldCallback::Callback, &capture);
    Register(kPreview, HeldCallback::Callback, &preview);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    auto previewDelivery = DeliverOnThread(kPinCases[1]);
    preview.WaitUntilEntered();
    auto captureDelivery = DeliverOnThread(kPinCases[0]);
    capture.WaitUntilEntered();

    capture.Release();
    EXPECT_TRUE(StillWaiting(captureDelivery));  // its Stop waits for the preview callback
    EXPECT_TRUE(m_pFilter->IsStopped());
    preview.Release();
    EXPECT_EQ(Await(captureDelivery, "the capture callback's Stop"), S_OK);
    EXPECT_EQ(Await(previewDelivery, "Receive"), S_OK);
    EXPECT_EQ(stop.load(), S_OK);
    EXPECT_EQ(previewRunningAfterStop.load(), 0);
    EXPECT_EQ(disconnect.load(), VFW_E_WRONG_STATE);
    EXPECT_EQ(m_pFilter->State(), State_Stopped);
    // No new delivery begins.
    TestSample sample(Pattern(kPinCases[1].bytes, 6));
    EXPECT_EQ(Deliver(kPreview, &sample), E_FAIL);
    EXPECT_EQ(preview.Calls(), 1);
    EXPECT_TRUE(m_pFilter->GetPin(kCapture)->IsConnected());
}

// Once another thread has stopped the filter, leaving the stopped state or
// changing a connection would wait for the callback that asks.
TEST_F(DeliveryConcurrencyTest, ChangesFromACallbackOfAStoppingFilterAreRefused)
{
    HeldCallback held;
    std::atomic<HRESULT> pause{S_OK};
    std::atomic<HRESULT> run{S_OK};
    std::atomic<HRESULT> disconnect{S_OK};
    held.OnRelease([&] {
        pause.store(m_pFilter->Pause());
        run.store(m_pFilter->Run(0));
        disconnect.store(Pin(kCapture)->Disconnect());
    });
    auto delivery = StartHeldDelivery(kPinCases[0], &held);
    auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    while (!m_pFilter->IsStopped()) {
        std::this_thread::yield();
    }
    held.Release();
    EXPECT_EQ(Await(stop, "Stop"), S_OK);
    EXPECT_EQ(Await(delivery, "Receive"), S_OK);
    EXPECT_EQ(pause.load(), VFW_E_WRONG_STATE);
    EXPECT_EQ(run.load(), VFW_E_WRONG_STATE);
    EXPECT_EQ(disconnect.load(), VFW_E_WRONG_STATE);
    EXPECT_EQ(m_pFilter->State(), State_Stopped);
    EXPECT_TRUE(m_pFilter->GetPin(kCapture)->IsConnected());
}

TEST_F(DeliveryConcurrencyTest, SetterReturnsOnlyOnceTheOldCallbackHasReturned)
{
    for (const PinCase& c : kPinCases) {
        SCOPED_TRACE(c.pin);
        HeldCallback held;
        auto delivery = StartHeldDelivery(c, &held);
        SampleRecorder next;
        auto replace = std::async(std::launch::async, [&] {
            Register(c.pin, SampleRecorder::Callback, &next);
            // The host may free the old context from here on.
            return held.InProgress();
        });
        EXPECT_TRUE(StillWaiting(replace));
        held.Release();
        EXPECT_EQ(Await(replace, "the setter"), 0);
        EXPECT_EQ(Await(delivery, "Receive"), S_OK);

        TestSample sample(Pattern(c.bytes, 6));
        EXPECT_EQ(Deliver(c.pin, &sample), S_OK);
        EXPECT_EQ(next.Count(), 1u);
        EXPECT_EQ(held.Calls(), 1);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
        Register(c.pin, nullptr, nullptr);
    }
}

// A Receive admitted before a Stop may refuse its sample's type after Stop
// has cleared the pins' errors; the next run must still stream.
TEST_F(DeliveryConcurrencyTest, TypeRefusedDuringAStopDoesNotStopTheNextRun)
{
    SampleRecorder recorder;
    Register(kCapture, SampleRecorder::Callback, &recorder);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);

    HeldCallback typeRead;  // held where the Receive reads the sample's type
    const auto refused = VideoInfo(MEDIASUBTYPE_RGB32, 64, 48);
    TestSample sample(Pattern(64 * 48 * 2, 1));
    sample.ForceMediaType(refused.get());
    sample.OnGetMediaType([&typeRead] { HeldCallback::Callback(&typeRead, nullptr, 0); });
    auto delivery = std::async(std::launch::async, [&] { return Deliver(kCapture, &sample); });
    typeRead.WaitUntilEntered();
    auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    while (!m_pFilter->IsStopped()) {
        std::this_thread::yield();
    }
    typeRead.Release();
    EXPECT_EQ(Await(delivery, "Receive"), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(Await(stop, "Stop"), S_OK);

    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample next(Pattern(64 * 48 * 2, 2));
    EXPECT_EQ(Deliver(kCapture, &next), S_OK);
    EXPECT_EQ(recorder.Count(), 1u);
}

// A Run that waits for a Stop's delivery starts a new stream: its end is
// signalled again.
TEST_F(DeliveryConcurrencyTest, RunWhileAStopWaitsStartsANewStream)
{
    HeldCallback held;
    auto delivery = StartHeldDelivery(kPinCases[0], &held);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    ASSERT_EQ(m_graph.CountEvents(EC_COMPLETE), 1u);
    auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    while (!m_pFilter->IsStopped()) {
        std::this_thread::yield();
    }
    auto run = std::async(std::launch::async, [this] { return m_pFilter->Run(0); });
    EXPECT_TRUE(StillWaiting(run));
    held.Release();
    EXPECT_EQ(Await(stop, "Stop"), S_OK);
    EXPECT_EQ(Await(run, "Run"), S_OK);
    EXPECT_EQ(Await(delivery, "Receive"), S_OK);
    EXPECT_EQ(m_graph.CountEvents(EC_COMPLETE), 1u);
    EXPECT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    EXPECT_EQ(m_graph.CountEvents(EC_COMPLETE), 2u);
}

// A format callback runs inside the connection with the filter lock held:
// it may not pull the connection away or start the stream under itself.
TEST_F(DeliveryConcurrencyTest, ChangesFromAConnectionReportAreRefused)
{
    struct Attempts {
        CTarvelin* pFilter;
        IPin* pPin;
        HRESULT disconnect = S_OK, pause = S_OK, run = S_OK, stop = E_FAIL;
        static void Report(void* context, VideoFormatInfo*, int)
        {
            auto* self = static_cast<Attempts*>(context);
            self->disconnect = self->pPin->Disconnect();
            self->pause = self->pFilter->Pause();
            self->run = self->pFilter->Run(0);
            self->stop = self->pFilter->Stop();
        }
    } attempts{m_pFilter, Pin(kCapture)};
    m_pControl->SetCaptureFormatCallback(Attempts::Report, &attempts);
    EXPECT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 64, 48)), S_OK);
    EXPECT_EQ(attempts.disconnect, VFW_E_WRONG_STATE);
    EXPECT_EQ(attempts.pause, VFW_E_WRONG_STATE);
    EXPECT_EQ(attempts.run, VFW_E_WRONG_STATE);
    EXPECT_EQ(attempts.stop, S_OK);  // already stopped: nothing to wait for
    EXPECT_TRUE(m_pFilter->GetPin(kCapture)->IsConnected());
    EXPECT_EQ(m_pFilter->State(), State_Stopped);
    m_pControl->SetCaptureFormatCallback(nullptr, nullptr);
}

// The report made while a pin connects holds the filter lock; replacing the
// format callback waits for it, as it waits for a report from a sample.
TEST_F(DeliveryConcurrencyTest, FormatSetterWaitsForTheReportInProgress)
{
    HeldCallback held;
    m_pControl->SetCaptureFormatCallback(HeldCallback::FormatCallback, &held);
    auto connect =
        std::async(std::launch::async, [this] { return Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 64, 48)); });
    held.WaitUntilEntered();
    auto replace = std::async(std::launch::async, [&] {
        m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
        return held.InProgress();
    });
    EXPECT_TRUE(StillWaiting(replace));
    held.Release();
    EXPECT_EQ(Await(replace, "the setter"), 0);
    EXPECT_EQ(Await(connect, "the connection"), S_OK);
}

// A callback may re-register its own pin, and callbacks of two pins may
// re-register each other's pins at the same time.
TEST_F(DeliveryConcurrencyTest, SettersCalledFromCallbacksDoNotDeadlock)
{
    HeldCallback capture;
    HeldCallback preview;
    SampleRecorder next;
    capture.OnRelease([&] {
        Register(kCapture, SampleRecorder::Callback, &next);
        Register(kPreview, SampleRecorder::Callback, &next);
    });
    preview.OnRelease([&] { Register(kCapture, SampleRecorder::Callback, &next); });
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 64, 48)), S_OK);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, 64, 48)), S_OK);
    Register(kCapture, HeldCallback::Callback, &capture);
    Register(kPreview, HeldCallback::Callback, &preview);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    auto captureDelivery = DeliverOnThread(kPinCases[0]);
    auto previewDelivery = DeliverOnThread(kPinCases[1]);
    capture.WaitUntilEntered();
    preview.WaitUntilEntered();
    capture.Release();
    preview.Release();
    EXPECT_EQ(Await(captureDelivery, "the capture callback"), S_OK);
    EXPECT_EQ(Await(previewDelivery, "the preview callback"), S_OK);

    TestSample sample(Pattern(kPinCases[1].bytes, 6));
    EXPECT_EQ(Deliver(kPreview, &sample), S_OK);
    EXPECT_EQ(next.Count(), 1u);
}

}  // namespace
