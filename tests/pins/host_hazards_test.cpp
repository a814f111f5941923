// What a host's callbacks may do that must not reach the upstream filter or
// the module's own state: throw, or release the filter's last reference.
#include "tests/pins/pin_fixture.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace pintest;
using testsupport::TestSample;
using testsupport::VideoInfo;

class HostHazardsTest : public PinFixture {};

struct Throwing {
    static void Sample(void* context, BYTE*, LONG)
    {
        ++*static_cast<int*>(context);
        throw std::runtime_error("from a sample callback");
    }
    static void Format(void* context, VideoFormatInfo*, int)
    {
        ++*static_cast<int*>(context);
        throw 42;
    }
};

// A sample whose callback threw was handed over: S_OK, and the pin goes on.
TEST_F(HostHazardsTest, CallbacksThatThrowAreContained)
{
    int calls[3] = {};
    int reports = 0;
    m_pControl->SetCaptureFormat(64, 48, 30);
    m_pControl->SetPreviewFormat(64, 48, 30);
    m_pControl->SetCaptureFormatCallback(Throwing::Format, &reports);
    m_pControl->SetPreviewFormatCallback(Throwing::Format, &reports);
    m_pControl->SetCaptureCallback(Throwing::Sample, &calls[kCapture]);
    m_pControl->SetPreviewCallback(Throwing::Sample, &calls[kPreview]);
    m_pControl->SetRecvCallback(Throwing::Sample, &calls[kRecv]);
    const struct {
        PinIndex pin;
        const GUID* subtype;
        size_t bytes;
    } cases[] = {
        {kCapture, &MEDIASUBTYPE_YV12, 64 * 48 * 3 / 2},
        {kPreview, &MEDIASUBTYPE_RGB24, 64 * 48 * 3},
        {kRecv, &MEDIASUBTYPE_YUY2, 64 * 48 * 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Connect(c.pin, VideoInfo(*c.subtype, 64, 48)), S_OK);
    }
    EXPECT_EQ(reports, 2);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        for (int i = 0; i < 2; ++i) {
            TestSample sample(Pattern(c.bytes, i));
            EXPECT_EQ(Deliver(c.pin, &sample), S_OK);
        }
        EXPECT_EQ(calls[c.pin], 2);
    }
}

// Connects the source to "Recv In" and runs the filter; answers the pin's
// IMemInputPin as an upstream pin may call it, through a pointer it holds no
// reference on of its own.
IMemInputPin* StreamFromRecvSource(CTarvelin* pFilter, testsupport::TestSourceFilter* pSource)
{
    IMemInputPin* pInput = nullptr;
    if (pSource->Pin().ConnectTo(pFilter->GetPin(kRecv), VideoInfo(MEDIASUBTYPE_YUY2, 64, 48).get()) != S_OK ||
        pFilter->Run(0) != S_OK ||
        FAILED(pFilter->GetPin(kRecv)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput)))) {
        ADD_FAILURE() << "\"Recv In\" could not stream";
        return nullptr;
    }
    pInput->Release();
    return pInput;
}

// The callback drops the host's reference, the last one once the upstream
// pin has let go of the connection, on its own thread or on another while it
// waits: the filter lives until Receive returns, and goes then.
TEST(FilterLifetimeTest, CallbackMayReleaseTheLastReference)
{
    for (const bool bOtherThread : {false, true}) {
        SCOPED_TRACE(bOtherThread ? "released on another thread" : "released on the callback's thread");
        rt::native::ResetAll();
        CTarvelin* pFilter = NewFilter();
        ASSERT_NE(pFilter, nullptr);
        testsupport::TestSourceFilter source(L"Source");
        IMemInputPin* pInput = StreamFromRecvSource(pFilter, &source);
        ASSERT_NE(pInput, nullptr);
        struct Scene {
            CTarvelin* pFilter;
            testsupport::TestSourceFilter* pSource;
            bool bOtherThread;
            ULONG remaining;
            HRESULT unloadAfterRelease;
        } scene{pFilter, &source, bOtherThread, 1, S_OK};
        pFilter->SetRecvCallback(
            [](void* context, BYTE*, LONG) {
                auto* pScene = static_cast<Scene*>(context);
                auto release = [pScene] {
                    pScene->pSource->Pin().Disconnect();
                    pScene->remaining = pScene->pFilter->NonDelegatingRelease();
                };
                if (pScene->bOtherThread) {
                    std::thread(release).join();
                } else {
                    release();
                }
                pScene->unloadAfterRelease = DllCanUnloadNow();
            },
            &scene);
        TestSample sample(Pattern(64 * 48 * 2));
        EXPECT_EQ(pInput->Receive(&sample), S_OK);
        // The call's own reference is the last: the filter goes with it.
        EXPECT_EQ(scene.remaining, 1u);
        EXPECT_EQ(scene.unloadAfterRelease, S_FALSE) << "the filter went while its callback ran";
        EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the filter outlived its Receive";
        EXPECT_EQ(source.RefCount(), 0);
    }
}

// The host's last reference goes while one pin's callback runs, and another
// pin's Receive, on another thread, calls the host only after that: the
// filter lives until the later of the two returns.
TEST(FilterLifetimeTest, AHostCallBegunAfterTheLastReleaseKeepsTheFilter)
{
    rt::native::ResetAll();
    CTarvelin* pFilter = NewFilter();
    ASSERT_NE(pFilter, nullptr);
    testsupport::TestSourceFilter recvSource(L"Recv source"), previewSource(L"Preview source");
    const auto mt = VideoInfo(MEDIASUBTYPE_YUY2, 64, 48);
    pFilter->SetPreviewFormat(64, 48, 30);
    ASSERT_EQ(recvSource.Pin().ConnectTo(pFilter->GetPin(kRecv), mt.get()), S_OK);
    ASSERT_EQ(previewSource.Pin().ConnectTo(pFilter->GetPin(kPreview), mt.get()), S_OK);
    ASSERT_EQ(pFilter->Run(0), S_OK);
    IMemInputPin* inputs[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pFilter->GetPin(i == 0 ? kRecv : kPreview)
                      ->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputs[i])),
                  S_OK);
        inputs[i]->Release();
    }
    struct Scene {
        CTarvelin* pFilter;
        testsupport::TestSourceFilter* pSources[2];
        IMemInputPin* pPreview;
        std::thread preview;
        std::atomic<bool> bPreviewCalled{false};
        std::atomic<bool> bRecvReturned{false};
        HRESULT previewAnswer = E_FAIL;
    } scene;
    scene.pFilter = pFilter;
    scene.pSources[0] = &recvSource;
    scene.pSources[1] = &previewSource;
    scene.pPreview = inputs[1];
    pFilter->SetPreviewCallback(
        [](void* context, BYTE*, LONG) {
            auto* pScene = static_cast<Scene*>(context);
            pScene->bPreviewCalled = true;
            while (!pScene->bRecvReturned) {
                std::this_thread::yield();
            }
        },
        &scene);
    pFilter->SetRecvCallback(
        [](void* context, BYTE*, LONG) {
            auto* pScene = static_cast<Scene*>(context);
            for (auto* pSource : pScene->pSources) {
                pSource->Pin().Disconnect();
            }
            pScene->pFilter->NonDelegatingRelease();
            pScene->preview = std::thread([pScene] {
                TestSample sample(Pattern(64 * 48 * 2));
                pScene->previewAnswer = pScene->pPreview->Receive(&sample);
            });
            while (!pScene->bPreviewCalled) {
                std::this_thread::yield();
            }
        },
        &scene);
    TestSample sample(Pattern(64 * 48 * 2));
    EXPECT_EQ(inputs[0]->Receive(&sample), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the filter went while the preview callback ran";
    scene.bRecvReturned = true;
    scene.preview.join();
    EXPECT_EQ(scene.previewAnswer, S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the filter outlived its last Receive";
}

// An aggregating object whose last reference the host drops in a callback:
// the Receive's reference goes to it, so it lives until the Receive returns.
TEST(FilterLifetimeTest, AnAggregatingOwnerLivesUntilTheReceiveReturns)
{
    rt::native::ResetAll();
    struct Outer final : IUnknown {
        ULONG cRef = 1;
        IUnknown* pInner = nullptr;
        bool* pbGone = nullptr;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            if (IsEqualGUID(riid, IID_IUnknown)) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return pInner->QueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++cRef; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG remaining = --cRef;
            if (remaining == 0) {
                pInner->Release();
                *pbGone = true;
                delete this;
            }
            return remaining;
        }
    };
    bool bOuterGone = false;
    auto* pOuter = new Outer;
    pOuter->pbGone = &bOuterGone;
    HRESULT hr = S_OK;
    CUnknown* pInner = CTarvelin::CreateInstance(pOuter, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(pInner, nullptr);
    pInner->NonDelegatingAddRef();
    pOuter->pInner = pInner->GetInnerUnknown();
    auto* pFilter = static_cast<CTarvelin*>(pInner);
    testsupport::TestSourceFilter source(L"Source");
    IMemInputPin* pInput = StreamFromRecvSource(pFilter, &source);
    ASSERT_NE(pInput, nullptr);
    struct Scene {
        Outer* pOuter;
        testsupport::TestSourceFilter* pSource;
        bool* pbOuterGone;
        bool bGoneInCallback;
    } scene{pOuter, &source, &bOuterGone, true};
    pFilter->SetRecvCallback(
        [](void* context, BYTE*, LONG) {
            auto* pScene = static_cast<Scene*>(context);
            pScene->pSource->Pin().Disconnect();
            pScene->pOuter->Release();
            pScene->bGoneInCallback = *pScene->pbOuterGone;
        },
        &scene);
    TestSample sample(Pattern(64 * 48 * 2));
    EXPECT_EQ(pInput->Receive(&sample), S_OK);
    EXPECT_FALSE(scene.bGoneInCallback) << "the owner went while the callback ran";
    EXPECT_TRUE(bOuterGone);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
