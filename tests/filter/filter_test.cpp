// The filter through the interfaces a host uses: pins, identity, interfaces,
// reference counts, the control interface, construction failure and teardown.
#include "filter/tarvelin_filter.h"
#include "pins/capture_pin.h"
#include "pins/preview_pin.h"
#include "pins/recv_pin.h"
#include "platform/native/native_runtime.h"
#include "platform/runtime.h"
#include "server/exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reference count an interface reports after one AddRef/Release pair.
ULONG RefCount(IUnknown* p)
{
    // AddRef comes first so that the Release cannot be the last one and destroy the object. The
    // caller must already hold a reference.
    p->AddRef();
    return p->Release();
}

// Gives each test a fresh filter held by one reference, and turns a reference leaked by a test
// body into a failure in TearDown.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::native::ResetAll();
        HRESULT hr = S_OK;
        CUnknown* pObject = CTarvelin::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(pObject, nullptr);
        // A new object starts with a count of zero. This temporary reference keeps it alive across
        // the query: the count goes 0, 1, 2 and back to 1, leaving m_pFilter as the sole owner.
        pObject->NonDelegatingAddRef();
        ASSERT_EQ(pObject->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_pFilter)), S_OK);
        pObject->NonDelegatingRelease();
    }
    void TearDown() override
    {
        // Null when an ASSERT in SetUp returned early, since TearDown still runs then. Otherwise
        // this must be the last reference, so a test that forgets a Release fails here.
        if (m_pFilter) {
            EXPECT_EQ(m_pFilter->Release(), 0u);
        }
        // Every object is gone: the module could unload.
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    // Walks the enumerator one pin at a time and checks direction, owner and id on the way, so
    // each caller gets those checks along with the names.
    std::vector<std::wstring> PinNames()
    {
        std::vector<std::wstring> names;
        IEnumPins* pEnum = nullptr;
        EXPECT_EQ(m_pFilter->EnumPins(&pEnum), S_OK);
        IPin* pPin = nullptr;
        // A null fetched count is permitted because just one pin is requested. The loop ends at
        // the first answer other than S_OK.
        while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
            PIN_INFO info;
            EXPECT_EQ(pPin->QueryPinInfo(&info), S_OK);
            EXPECT_EQ(info.dir, PINDIR_INPUT);
            EXPECT_EQ(info.pFilter, m_pFilter);
            // QueryPinInfo hands out a counted filter pointer; keeping it would make the final
            // Release in TearDown return more than 0.
            info.pFilter->Release();
            LPWSTR id = nullptr;
            EXPECT_EQ(pPin->QueryId(&id), S_OK);
            EXPECT_EQ(std::wstring(id), std::wstring(info.achName));
            // QueryId allocates the string for the caller, who has to free it with the task
            // allocator.
            rt::TaskMemFree(id);
            names.push_back(info.achName);
            pPin->Release();
        }
        pEnum->Release();
        return names;
    }

    IBaseFilter* m_pFilter = nullptr;
};

TEST_F(FilterTest, HasThreeNamedInputPinsInTableOrder)
{
    const std::vector<std::wstring> expected = {L"Capture In", L"Preview In", L"Recv In"};
    EXPECT_EQ(PinNames(), expected);

    // The downcast is valid because SetUp created the object as a CTarvelin; GetPinCount and
    // GetPin are called on the class, not through IBaseFilter.
    auto* pFilter = static_cast<CTarvelin*>(m_pFilter);
    EXPECT_EQ(pFilter->GetPinCount(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(pFilter->GetPin(i), nullptr);
        EXPECT_EQ(std::wstring(pFilter->GetPin(i)->Name()), expected[i]);
    }
    // With three pins the valid indexes are 0 to 2, so 3 and -1 probe just past both ends.
    EXPECT_EQ(pFilter->GetPin(3), nullptr);
    EXPECT_EQ(pFilter->GetPin(-1), nullptr);
}

TEST_F(FilterTest, FindPinByExactName)
{
    IPin* pPin = nullptr;
    ASSERT_EQ(m_pFilter->FindPin(L"Recv In", &pPin), S_OK);
    // Index 2 is the third name in the table. The cast to IPin makes both sides point at the same
    // base subobject before they are compared.
    EXPECT_EQ(pPin, static_cast<IPin*>(static_cast<CTarvelin*>(m_pFilter)->GetPin(2)));
    pPin->Release();

    // One near miss each for case, prefix and an unknown name, so a case-blind or partial
    // comparison would be caught.
    for (const wchar_t* name : {L"recv in", L"Recv", L"Output"}) {
        // A non-null marker that is never dereferenced: the null check below passes only if
        // FindPin clears the output itself on failure.
        pPin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(m_pFilter->FindPin(name, &pPin), VFW_E_NOT_FOUND) << name;
        EXPECT_EQ(pPin, nullptr);
    }
}

TEST_F(FilterTest, PinReferencesCountOnTheFilter)
{
    // A reference on a pin shows up in the filter's own count, so a host that holds just a pin
    // keeps the filter alive too.
    const ULONG before = RefCount(m_pFilter);
    IPin* pPin = nullptr;
    ASSERT_EQ(m_pFilter->FindPin(L"Capture In", &pPin), S_OK);
    EXPECT_EQ(RefCount(m_pFilter), before + 1);
    pPin->Release();
    EXPECT_EQ(RefCount(m_pFilter), before);
}

TEST_F(FilterTest, QueryInterfaceRules)
{
    EXPECT_EQ(m_pFilter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);

    // Baseline for the whole test. The pointers gathered below are all released again, and the
    // last line expects this count back.
    const ULONG before = RefCount(m_pFilter);
    ITarvelin* pFirst = nullptr;
    ITarvelin* pSecond = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&pFirst)), S_OK);
    EXPECT_EQ(RefCount(m_pFilter), before + 1);
    ASSERT_EQ(m_pFilter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&pSecond)), S_OK);
    EXPECT_EQ(pFirst, pSecond);
    pSecond->Release();

    // Every interface of the filter reaches every other, and the same identity.
    struct Case {
        const IID* iid;
        bool answered;
    };
    // The refused ones are interfaces of other objects: IPin and IMemInputPin belong to pins,
    // IClassFactory to the factory.
    const Case cases[] = {
        {&IID_IUnknown, true}, {&IID_IBaseFilter, true},   {&IID_IMediaFilter, true},
        {&IID_IPersist, true}, {&IID_IAMovieSetup, true},  {&IID_ITarvelin, true},
        {&IID_IPin, false},    {&IID_IMemInputPin, false}, {&IID_IClassFactory, false},
    };
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    for (const Case& c : cases) {
        // Marker that shows whether a refused query really stores null, as COM requires.
        void* pInterface = reinterpret_cast<void*>(1);
        const HRESULT hr = pFirst->QueryInterface(*c.iid, &pInterface);
        if (!c.answered) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(pInterface, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        IUnknown* pUnk = nullptr;
        // Casting the void pointer to IUnknown works for whichever interface was returned, since
        // COM interfaces begin with the IUnknown methods. Identity is then compared on the
        // IUnknown pointers, because other interface pointers of one object may differ.
        static_cast<IUnknown*>(pInterface)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk));
        EXPECT_EQ(pUnk, pIdentity);
        pUnk->Release();
        static_cast<IUnknown*>(pInterface)->Release();
    }
    pIdentity->Release();
    pFirst->Release();
    EXPECT_EQ(RefCount(m_pFilter), before);
}

TEST_F(FilterTest, IdentityAndSetup)
{
    CLSID clsid = {};
    ASSERT_EQ(m_pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_Tarvelin));
    EXPECT_EQ(m_pFilter->GetClassID(nullptr), E_POINTER);

    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)), S_OK);
    // S_FALSE is a success code, so a host calling these is not stopped; the two checks at the end
    // show that nothing was written.
    EXPECT_EQ(pSetup->Register(), S_FALSE);
    EXPECT_EQ(pSetup->Unregister(), S_FALSE);
    pSetup->Release();
    EXPECT_TRUE(rt::native::RegistryKeys().empty());
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

TEST_F(FilterTest, StartsStoppedAndChangesStateWithoutConnections)
{
    // Preset to a state the filter must not be in, so an output left untouched cannot pass for
    // State_Stopped.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_pFilter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(m_pFilter->Pause(), S_OK);
    EXPECT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(m_pFilter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(m_pFilter->Stop(), S_OK);
    EXPECT_EQ(m_pFilter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterTest, EverySetterAnswersOkWhateverItIsGiven)
{
    ITarvelin* pControl = nullptr;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&pControl)), S_OK);
    // Lambdas without captures convert to plain function pointers, which lets them stand in for
    // callbacks. They are stored, not called, as no media flows in this test.
    auto sample = [](void*, BYTE*, LONG) {};
    auto format = [](void*, VideoFormatInfo*, int) {};
    int context = 0;
    EXPECT_EQ(pControl->SetCaptureCallback(sample, &context), S_OK);
    EXPECT_EQ(pControl->SetPreviewCallback(nullptr, nullptr), S_OK);
    EXPECT_EQ(pControl->SetRecvCallback(sample, nullptr), S_OK);
    EXPECT_EQ(pControl->SetCaptureFormatCallback(format, nullptr), S_OK);
    EXPECT_EQ(pControl->SetPreviewFormatCallback(nullptr, &context), S_OK);
    // Zero, negative and nonsensical values are accepted as readily as the ordinary ones on the
    // next line, so S_OK does not tell a caller that the format is usable.
    EXPECT_EQ(pControl->SetCaptureFormat(0, -720, -1), S_OK);
    EXPECT_EQ(pControl->SetPreviewFormat(640, 480, 25), S_OK);
    // A reference taken through the control interface is the filter's.
    const ULONG before = RefCount(m_pFilter);
    pControl->AddRef();
    EXPECT_EQ(RefCount(m_pFilter), before + 1);
    // Two releases: one for the AddRef above, one for the reference from QueryInterface.
    pControl->Release();
    pControl->Release();
}

TEST(FilterTeardownTest, DeletesPinsInOrderThenTheFilter)
{
    rt::native::ResetAll();
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    // Takes the only reference, so the single NonDelegatingRelease below destroys the filter.
    pFilter->NonDelegatingAddRef();
    // Gathered while the filter is alive, since GetPin cannot be called afterwards. The log
    // records raw block addresses, so the filter is listed through its CBaseObject base to match
    // the start of its block.
    const std::vector<const void*> expected = {pFilter->GetPin(0), pFilter->GetPin(1), pFilter->GetPin(2),
                                               static_cast<CBaseObject*>(pFilter)};
    // Started after construction, so the log covers the teardown alone.
    rt::native::StartAllocationLog();
    pFilter->NonDelegatingRelease();
    std::vector<const void*> objectsFreed;
    // Events form the outer loop, so objectsFreed follows the order of the frees, not that of
    // expected. Frees of other memory match nothing and are ignored; a missing or repeated one
    // makes the vectors differ.
    for (const rt::native::AllocationEvent& event : rt::native::StopAllocationLog()) {
        for (const void* p : expected) {
            if (!event.allocated && event.address == p) {
                objectsFreed.push_back(p);
            }
        }
    }
    EXPECT_EQ(objectsFreed, expected);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// A pin that cannot be created fails the filter with E_OUTOFMEMORY: the pins
// before it were created and are deleted again, the ones after never exist.
TEST(FilterTeardownTest, PinThatCannotBeCreatedFailsCreation)
{
    // The allocations of a creation that succeeds, in order: the class
    // factory, the filter, then the pins and the preview pin's buffer, told
    // apart by size after the filter (whose size a pin may share).
    auto create = [](IBaseFilter** ppFilter) {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);
        const HRESULT hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
        pFactory->Release();
        return hr;
    };
    rt::native::ResetAll();
    rt::native::StartAllocationLog();
    IBaseFilter* pWhole = nullptr;
    ASSERT_EQ(create(&pWhole), S_OK);
    const std::vector<rt::native::AllocationEvent> whole = rt::native::StopAllocationLog();
    pWhole->Release();
    int filterCall = 0;
    while (filterCall < static_cast<int>(whole.size()) && whole[filterCall].size != sizeof(CTarvelin)) {
        ++filterCall;
    }
    ASSERT_LT(filterCall, static_cast<int>(whole.size()));
    const size_t objectSizes[4] = {sizeof(CVideoCaptureInputPin), sizeof(CVideoPreviewInputPin),
                                   CVideoPreviewInputPin::kConvertBufferSize, sizeof(CVideoRecvInputPin)};
    long objectCall[4] = {-1, -1, -1, -1};  // the allocation's position among the calls
    for (int object = 0, call = filterCall + 1; object < 4 && call < static_cast<int>(whole.size()); ++call) {
        if (whole[call].allocated && whole[call].size == objectSizes[object]) {
            objectCall[object++] = call;
        }
    }
    for (long call : objectCall) {
        ASSERT_GE(call, 1);
    }

    struct Case {
        const char* what;
        int failing;      // the object whose allocation fails
        int pinsCreated;  // pin objects allocated before the failure
    };
    const Case cases[] = {
        {"capture pin", 0, 0},
        {"preview pin", 1, 1},
        {"preview conversion buffer", 2, 2},
        {"receive pin", 3, 2},
    };
    const int pinObjects[3] = {0, 1, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt::native::ResetAll();
        rt::native::FailAllocationAfter(objectCall[c.failing]);
        rt::native::StartAllocationLog();
        IBaseFilter* pFilter = reinterpret_cast<IBaseFilter*>(1);
        EXPECT_EQ(create(&pFilter), E_OUTOFMEMORY);
        EXPECT_EQ(pFilter, nullptr);
        const std::vector<rt::native::AllocationEvent> log = rt::native::StopAllocationLog();

        // Which pins were allocated, and each of them freed again.
        int pinsCreated = 0;
        for (int object : pinObjects) {
            const long call = objectCall[object];
            if (call >= static_cast<long>(log.size()) || !log[call].allocated || !log[call].address) {
                continue;
            }
            EXPECT_EQ(log[call].size, objectSizes[object]);
            ++pinsCreated;
            bool freed = false;
            for (const rt::native::AllocationEvent& event : log) {
                freed = freed || (!event.allocated && event.address == log[call].address);
            }
            EXPECT_TRUE(freed) << "object " << object;
        }
        EXPECT_EQ(pinsCreated, c.pinsCreated);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

}  // namespace
