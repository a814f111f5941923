// The module's class object, its factory and its unload accounting.
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tarvelin.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// {00000000-1111-2222-3333-444444444444}: a class the module does not have.
constexpr CLSID kUnknownClass = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Runs the module's exported entry points in-process and checks them through two outside signs:
// the reference count a Release returns and the answer of DllCanUnloadNow. That unload state is
// global to the module, so every test is bracketed by it: SetUp requires an unloadable module
// before the body runs, and TearDown requires the same afterwards. A reference or server lock
// forgotten in a body therefore fails that test, even if the body makes no check of its own.
class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::native::ResetAll();
        ASSERT_EQ(DllCanUnloadNow(), S_OK);
    }
    // Nothing a test did may leave an object or a lock behind.
    void TearDown() override { EXPECT_EQ(DllCanUnloadNow(), S_OK); }

    // The caller owns the one reference returned and must release it, or TearDown fails. A failed
    // lookup is recorded but does not stop the test, so the result can be null.
    IClassFactory* Factory()
    {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)), S_OK);
        return pFactory;
    }
};

TEST_F(ClassFactoryTest, ClassObjectLookup)
{
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    // The last row has both an unknown class and an unsupported interface. It expects
    // E_NOINTERFACE, which pins that the interface is judged before the class.
    const Case cases[] = {
        {&CLSID_Tarvelin, &IID_IClassFactory, S_OK},
        {&CLSID_Tarvelin, &IID_IUnknown, S_OK},
        {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_Tarvelin, &IID_IBaseFilter, E_NOINTERFACE},
        {&kUnknownClass, &IID_ITarvelin, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts non-null so that the null check after a refusal proves the call cleared it.
        void* pObject = reinterpret_cast<void*>(1);
        EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &pObject), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(pObject, nullptr);
            EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
            static_cast<IUnknown*>(pObject)->Release();
        } else {
            EXPECT_EQ(pObject, nullptr);
        }
    }
}

TEST_F(ClassFactoryTest, FactoryInterfaces)
{
    IClassFactory* pFactory = Factory();
    EXPECT_EQ(pFactory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
    IUnknown* pUnk = nullptr;
    EXPECT_EQ(pFactory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    // Both pointers count on the same object: two references are held here, so this release leaves
    // 1 and the last one below leaves 0.
    EXPECT_EQ(pUnk->Release(), 1u);
    void* pOther = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->QueryInterface(IID_IBaseFilter, &pOther), E_NOINTERFACE);
    EXPECT_EQ(pOther, nullptr);
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(ClassFactoryTest, CreatesTheFilter)
{
    IClassFactory* pFactory = Factory();
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)), S_OK);
    ITarvelin* pControl = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_ITarvelin, reinterpret_cast<void**>(&pControl)), S_OK);
    pControl->Release();
    // Zero shows that the control interface shared the filter's count and that creation left no
    // extra reference behind.
    EXPECT_EQ(pFilter->Release(), 0u);

    // An interface the filter does not have: nothing is left alive.
    void* pPin = reinterpret_cast<void*>(1);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IPin, &pPin), E_NOINTERFACE);
    EXPECT_EQ(pPin, nullptr);
    pFactory->Release();
}

// An outer object that counts the references its inner object hands it.
class OuterUnknown final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner pointer is null until CreateInstance has filled it, so a query arriving during
        // creation is refused.
        return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    // Never deletes: the object lives on the test's stack, and its count starts at 1 for the test
    // itself.
    ULONG STDMETHODCALLTYPE Release() override { return --m_cRef; }

    IUnknown* m_pInner = nullptr;
    std::atomic<ULONG> m_cRef{1};
};

TEST_F(ClassFactoryTest, Aggregation)
{
    IClassFactory* pFactory = Factory();
    OuterUnknown outer;

    void* pControl = reinterpret_cast<void*>(1);
    // COM lets an aggregated object be created only through IUnknown, since the outer object needs
    // the inner one's own unknown.
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_ITarvelin, &pControl), E_NOINTERFACE);
    EXPECT_EQ(pControl, nullptr);

    ASSERT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)), S_OK);
    ASSERT_NE(outer.m_pInner, nullptr);
    EXPECT_NE(outer.m_pInner, static_cast<IUnknown*>(&outer));

    // Interfaces of the inner object count their references on the outer one.
    const ULONG outerBefore = outer.m_cRef;
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(outer.m_pInner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)), S_OK);
    EXPECT_EQ(outer.m_cRef, outerBefore + 1);
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    // COM identity: asked for IUnknown, an aggregated interface must lead to the outer object, not
    // to the inner unknown.
    EXPECT_EQ(pIdentity, static_cast<IUnknown*>(&outer));
    pIdentity->Release();
    pFilter->Release();
    EXPECT_EQ(outer.m_cRef, outerBefore);

    // Releasing the inner unknown destroys the filter.
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
    // The inner object is gone, so a later query on the outer one must not reach it.
    outer.m_pInner = nullptr;
    pFactory->Release();
}

TEST_F(ClassFactoryTest, UnloadAccounting)
{
    IClassFactory* pFactory = Factory();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    pFactory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked, though no object is alive
    IClassFactory* pAgain = Factory();
    EXPECT_EQ(pAgain->LockServer(FALSE), S_OK);
    pAgain->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // More unlocks than locks leave the count negative: unlocked.
    pAgain = Factory();
    // The lock count goes from 0 to -1 here, and the LockServer(TRUE) below brings it back to 0,
    // not to 1.
    EXPECT_EQ(pAgain->LockServer(FALSE), S_OK);
    pAgain->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    pAgain = Factory();
    EXPECT_EQ(pAgain->LockServer(TRUE), S_OK);
    EXPECT_EQ(pAgain->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // back to zero

    // A live filter holds the module too.
    pAgain = Factory();
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(pAgain->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)), S_OK);
    // With the factory gone, only the filter can account for the S_FALSE that follows.
    pAgain->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    pFilter->Release();
}

TEST_F(ClassFactoryTest, OutOfMemory)
{
    // The next allocation fails, and only that one: Factory() succeeds below without a reset.
    rt::native::FailAllocationAfter(0);
    void* pObject = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(CLSID_Tarvelin, IID_IClassFactory, &pObject), E_OUTOFMEMORY);
    EXPECT_EQ(pObject, nullptr);

    IClassFactory* pFactory = Factory();
    // Armed only once the factory exists, so the failure strikes the creation of the filter.
    rt::native::FailAllocationAfter(0);
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, &pObject), E_OUTOFMEMORY);
    EXPECT_EQ(pObject, nullptr);
    pFactory->Release();
}

TEST_F(ClassFactoryTest, DllMainAlwaysAnswersTrue)
{
    // The loader abandons a load when process attach answers FALSE; it ignores the answer for the
    // other reasons.
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
}

}  // namespace
