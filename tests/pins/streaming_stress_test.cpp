// Three upstream threads stream into the three pins while the main thread
// stops, restarts and re-registers callbacks. Run under ThreadSanitizer.
#include "tests/pins/pin_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;

// Callbacks made on the current thread: a delivery is synchronous, so the
// upstream thread sees exactly the calls its own Receive made.
thread_local int t_callsOnThisThread = 0;

// Two registrations per pin; each checks that it was called with its own
// context, never with the other's.
struct Registration {
    std::atomic<long> calls{0};
    std::atomic<long> mixed{0};
    std::atomic<int> inCallback{0};
};

struct PinRegistrations {
    Registration a;
    Registration b;
};

PinRegistrations g_pins[3];

template <int Pin, int Which>
void Callback(void* context, BYTE*, LONG length)
{
    Registration& self = Which == 0 ? g_pins[Pin].a : g_pins[Pin].b;
    self.inCallback.fetch_add(1);
    if (context != &self || length <= 0) {
        self.mixed.fetch_add(1);
    }
    ++t_callsOnThisThread;
    self.calls.fetch_add(1);
    std::this_thread::yield();
    self.inCallback.fetch_sub(1);
}

template <int Pin>
void Register(ITarvelin* pControl, int which)
{
    SampleCallback callback = which == 0 ? Callback<Pin, 0> : Callback<Pin, 1>;
    void* context = which == 0 ? &g_pins[Pin].a : &g_pins[Pin].b;
    if (Pin == kCapture) {
        pControl->SetCaptureCallback(callback, context);
    } else if (Pin == kPreview) {
        pControl->SetPreviewCallback(callback, context);
    } else {
        pControl->SetRecvCallback(callback, context);
    }
}

struct StreamResult {
    std::atomic<long> accepted{0};
    std::atomic<long> wrongCallCount{0};
};

class StreamingStressTest : public PinFixture {};

TEST_F(StreamingStressTest, NoLostOrDoubledUnitsAcrossStopsAndReRegistration)
{
    constexpr LONG kWidth = 64;
    constexpr LONG kHeight = 48;
    m_pControl->SetCaptureFormat(kWidth, kHeight, 30);
    m_pControl->SetPreviewFormat(kWidth, kHeight, 30);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, kWidth, kHeight)), S_OK);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_RGB24, kWidth, kHeight)), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, kWidth, kHeight)), S_OK);
    Register<kCapture>(m_pControl, 0);
    Register<kPreview>(m_pControl, 0);
    Register<kRecv>(m_pControl, 0);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);

    std::atomic<bool> done{false};
    StreamResult results[3];
    // The capture stream also announces a change of layout now and then.
    const auto yv12 = VideoInfo(MEDIASUBTYPE_YV12, kWidth, kHeight);
    const auto i420 = VideoInfo(MEDIASUBTYPE_I420, kWidth, kHeight);
    auto stream = [&](PinIndex pin, size_t bytes) {
        TestSample sample(Pattern(bytes, pin));
        for (long i = 0; !done.load(); ++i) {
            if (pin == kCapture && i % 7 == 0) {
                sample.ForceMediaType((i / 7) % 2 ? i420.get() : yv12.get());
            } else if (pin == kCapture) {
                sample.ForceMediaType(nullptr);
            }
            t_callsOnThisThread = 0;
            const HRESULT hr = Deliver(pin, &sample);
            const int expected = hr == S_OK ? 1 : 0;
            if (t_callsOnThisThread != expected) {
                ++results[pin].wrongCallCount;
            }
            if (hr == S_OK) {
                ++results[pin].accepted;
            }
        }
    };
    std::thread capture(stream, kCapture, kWidth * kHeight * 3 / 2);
    std::thread preview(stream, kPreview, kWidth * kHeight * 3);
    std::thread recv(stream, kRecv, kWidth * kHeight * 3 / 2);

    // Each round waits until every pin has delivered again, so that stops and
    // re-registrations fall between samples of all three streams.
    auto waitForProgress = [&](const long(&before)[3]) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (int pin = 0; pin < 3; ++pin) {
            while (results[pin].accepted.load() == before[pin] && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    };
    long stopsWithCallbackRunning = 0;
    for (int round = 0; round < 600; ++round) {
        const long before[3] = {results[0].accepted.load(), results[1].accepted.load(), results[2].accepted.load()};
        waitForProgress(before);
        Register<kCapture>(m_pControl, round % 2);
        Register<kPreview>(m_pControl, (round + 1) % 2);
        Register<kRecv>(m_pControl, round % 2);
        std::this_thread::yield();
        if (round % 10 == 9) {
            ASSERT_EQ(m_pFilter->Stop(), S_OK);
            // Stop has waited for every delivery in flight.
            for (const PinRegistrations& pin : g_pins) {
                stopsWithCallbackRunning += pin.a.inCallback.load() + pin.b.inCallback.load();
            }
            // Now and then the buffers go with a disconnection and come back
            // with another layout, while the upstream threads keep pushing.
            if (round % 50 == 49) {
                const bool odd = (round / 50) % 2 != 0;
                ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
                ASSERT_EQ(m_preview.Pin().DisconnectBoth(), S_OK);
                ASSERT_EQ(Connect(kCapture, odd ? i420 : yv12), S_OK);
                ASSERT_EQ(Connect(kPreview, VideoInfo(odd ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_RGB24, kWidth, kHeight)),
                          S_OK);
            }
            ASSERT_EQ(m_pFilter->Run(0), S_OK);
        }
    }
    done.store(true);
    capture.join();
    preview.join();
    recv.join();

    for (int pin = 0; pin < 3; ++pin) {
        SCOPED_TRACE(pin);
        EXPECT_GE(results[pin].accepted.load(), 600);
        EXPECT_EQ(results[pin].wrongCallCount.load(), 0);
        EXPECT_EQ(g_pins[pin].a.calls.load() + g_pins[pin].b.calls.load(), results[pin].accepted.load());
        EXPECT_EQ(g_pins[pin].a.mixed.load() + g_pins[pin].b.mixed.load(), 0);
    }
    EXPECT_EQ(stopsWithCallbackRunning, 0);
}

}  // namespace
