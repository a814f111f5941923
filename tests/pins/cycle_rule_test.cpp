// The rule by which a setter or Stop skips a delivery: only one on its own
// thread, or on a thread that waits, directly or through other waits, for
// it. Every other delivery is waited for, across filter instances too, so a
// context is never used after the setter that replaced it has returned.
#include "tests/pins/pin_fixture.h"
#include "tests/pins/waits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;
using namespace std::chrono_literals;

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr size_t kFrame = kWidth * kHeight * 2;

// A context that the host frees once its registration is replaced: a
// callback that finds it poisoned ran after its setter had returned.
struct Canary {
    static constexpr unsigned kAlive = 0xA11FEu;
    static constexpr unsigned kFreed = 0xDEADu;
    std::atomic<unsigned> state{kAlive};
};

// A point that one thread passes only once another has opened it.
class Latch {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kDeadlock, [this] { return m_open; })) {
            std::fprintf(stderr, "deadlock: a latch was never opened\n");
            std::_Exit(1);
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A second filter in a graph of its own, its capture and preview pins
// connected to test sources as YUY2 64x48, running.
class SecondSink {
public:
    SecondSink()
    {
        m_pFilter = NewFilter();
        m_graph.AddFilter(m_pFilter, L"Second Sink");
        m_pFilter->SetCaptureFormat(kWidth, kHeight, 30);
        m_pFilter->SetPreviewFormat(kWidth, kHeight, 30);
        m_capture.Pin().ConnectTo(m_pFilter->GetPin(kCapture), VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight).get());
        m_preview.Pin().ConnectTo(m_pFilter->GetPin(kPreview), VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight).get());
        m_pFilter->Run(0);
    }
    ~SecondSink()
    {
        m_pFilter->Stop();
        m_capture.Pin().DisconnectBoth();
        m_preview.Pin().DisconnectBoth();
        m_graph.RemoveFilter(m_pFilter);
        m_pFilter->NonDelegatingRelease();
    }
    ITarvelin* Control() { return m_pFilter; }
    std::future<HRESULT> DeliverOnThread(PinIndex pin)
    {
        testsupport::TestOutputPin* pSource = pin == kCapture ? &m_capture.Pin() : &m_preview.Pin();
        return std::async(std::launch::async, [pSource] {
            TestSample sample(Pattern(kFrame, 3));
            return pSource->Deliver(&sample);
        });
    }

private:
    testsupport::TestGraph m_graph;
    CTarvelin* m_pFilter = nullptr;
    testsupport::TestSourceFilter m_capture{L"Second Capture"};
    testsupport::TestSourceFilter m_preview{L"Second Preview"};
};

class CycleRuleTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureFormat(kWidth, kHeight, 30);
        ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    }

    std::future<HRESULT> DeliverOnThread(PinIndex pin)
    {
        return std::async(std::launch::async, [this, pin] {
            TestSample sample(Pattern(kFrame, 5));
            return Deliver(pin, &sample);
        });
    }
};

// Thread S runs the first filter's capture callback with context A and from
// it re-registers a preview pin, of the same filter or of a second one,
// whose callback thread P holds. A third thread H replaces A: H must wait
// for S, which is waiting for P, not for H, and only then frees A.
TEST_F(CycleRuleTest, SetterWaitsForACallbackWhoseThreadWaitsElsewhere)
{
    m_pControl->SetPreviewFormat(kWidth, kHeight, 30);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    for (const bool bSecondFilter : {false, true}) {
        SCOPED_TRACE(bSecondFilter ? "preview pin of a second filter" : "preview pin of the same filter");
        SecondSink second;
        struct Scene {
            Canary context;
            ITarvelin* pPreviewOwner;
            Latch previewEntered;
            Latch previewRelease;
            Latch captureEntered;
            std::atomic<unsigned> seenAfterSetter{0};
        } scene;
        scene.pPreviewOwner = bSecondFilter ? second.Control() : m_pControl;
        static Scene* s_pScene;
        s_pScene = &scene;

        scene.pPreviewOwner->SetPreviewCallback(
            [](void*, BYTE*, LONG) {
                s_pScene->previewEntered.Open();
                s_pScene->previewRelease.Pass();
            },
            &scene);
        m_pControl->SetCaptureCallback(
            [](void* context, BYTE*, LONG) {
                s_pScene->captureEntered.Open();
                s_pScene->pPreviewOwner->SetPreviewCallback(nullptr, nullptr);
                s_pScene->seenAfterSetter.store(static_cast<Canary*>(context)->state.load());
            },
            &scene.context);

        auto preview = bSecondFilter ? second.DeliverOnThread(kPreview) : DeliverOnThread(kPreview);
        scene.previewEntered.Pass();
        auto capture = DeliverOnThread(kCapture);
        scene.captureEntered.Pass();
        std::this_thread::sleep_for(kSettle);  // S is now waiting for P

        auto replace = std::async(std::launch::async, [&] {
            m_pControl->SetCaptureCallback(nullptr, nullptr);
            scene.context.state.store(Canary::kFreed);
        });
        EXPECT_TRUE(StillWaiting(replace));
        scene.previewRelease.Open();
        EXPECT_EQ(Await(preview, "the preview callback"), S_OK);
        EXPECT_EQ(Await(capture, "the capture callback"), S_OK);
        Await(replace, "the capture setter");
        EXPECT_EQ(scene.seenAfterSetter.load(), Canary::kAlive);
    }
}

// Callbacks of two filters that re-register each other's pins at the same
// time both return: each wait closes a cycle through the other.
TEST_F(CycleRuleTest, CallbacksOfTwoFiltersReRegisterEachOther)
{
    SecondSink second;
    struct Side {
        ITarvelin* pOther;
        Latch* pEntered;
        Latch* pBothEntered;
    };
    Latch firstEntered;
    Latch secondEntered;
    Latch bothEntered;
    Side first{second.Control(), &firstEntered, &bothEntered};
    Side other{m_pControl, &secondEntered, &bothEntered};
    auto crossRegister = [](void* context, BYTE*, LONG) {
        auto* pSide = static_cast<Side*>(context);
        pSide->pEntered->Open();
        pSide->pBothEntered->Pass();
        pSide->pOther->SetCaptureCallback(nullptr, nullptr);
    };
    m_pControl->SetCaptureCallback(crossRegister, &first);
    second.Control()->SetCaptureCallback(crossRegister, &other);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);

    auto firstDelivery = DeliverOnThread(kCapture);
    auto secondDelivery = second.DeliverOnThread(kCapture);
    firstEntered.Pass();
    secondEntered.Pass();
    bothEntered.Open();
    EXPECT_EQ(Await(firstDelivery, "the first filter's callback"), S_OK);
    EXPECT_EQ(Await(secondDelivery, "the second filter's callback"), S_OK);
}

// Stop waits by the same rule: a callback that waits in a setter for the
// thread that stops is not waited for, one that waits for anything else is.
TEST_F(CycleRuleTest, StopSkipsOnlyACallbackThatWaitsForIt)
{
    SecondSink second;
    struct Scene {
        ITarvelin* pSecond;
        Latch entered;
        Latch release;
    } scene;
    scene.pSecond = second.Control();
    second.Control()->SetCaptureCallback(
        [](void* context, BYTE*, LONG) {
            auto* pScene = static_cast<Scene*>(context);
            pScene->entered.Open();
            pScene->release.Pass();
        },
        &scene);
    // The first filter's callback waits in a setter for the second filter's
    // held callback, not for the thread that stops the first filter.
    m_pControl->SetCaptureCallback(
        [](void* context, BYTE*, LONG) { static_cast<Scene*>(context)->pSecond->SetCaptureCallback(nullptr, nullptr); },
        &scene);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    auto held = second.DeliverOnThread(kCapture);
    scene.entered.Pass();
    auto capture = DeliverOnThread(kCapture);
    std::this_thread::sleep_for(kSettle);
    auto stop = std::async(std::launch::async, [this] { return m_pFilter->Stop(); });
    EXPECT_TRUE(StillWaiting(stop));
    scene.release.Open();
    EXPECT_EQ(Await(stop, "Stop"), S_OK);
    EXPECT_EQ(Await(capture, "the capture callback"), S_OK);
    EXPECT_EQ(Await(held, "the second filter's callback"), S_OK);
}

}  // namespace
