// What registering and unregistering the module writes to the registry and
// the filter mapper, and how failures of either are answered.
#include "platform/native/native_runtime.h"
#include "platform/runtime.h"
#include "server/exports.h"
#include "tarvelin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring kClsidKey = L"CLSID\\{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}";
const std::wstring kServerKey = kClsidKey + L"\\InprocServer32";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
// A Win32 error of the registry and the HRESULT it is answered as.
constexpr LONG kErrorWriteProtect = 19;
constexpr HRESULT kWriteProtect = static_cast<HRESULT>(0x80070013u);

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { rt::native::ResetAll(); }
    void TearDown() override
    {
        EXPECT_EQ(rt::native::ComInitBalance(), 0);
        EXPECT_EQ(rt::native::MapperObjectsLive(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    static std::wstring Value(const std::wstring& key, const std::wstring& name)
    {
        std::wstring value;
        EXPECT_TRUE(rt::native::RegistryGetString(key, name, &value)) << "missing value in key";
        return value;
    }

    // The keys and the mapper entry of a registered module.
    void ExpectRegistered(const std::wstring& modulePath)
    {
        const std::vector<std::wstring> keys = {L"CLSID", kClsidKey, kServerKey};
        EXPECT_EQ(rt::native::RegistryKeys(), keys);
        EXPECT_EQ(Value(kClsidKey, L""), L"Tarvelin");
        EXPECT_EQ(Value(kServerKey, L""), modulePath);
        EXPECT_EQ(Value(kServerKey, L"ThreadingModel"), L"Both");

        const std::vector<rt::native::MapperEntry> entries = rt::native::MapperEntries();
        ASSERT_EQ(entries.size(), 1u);
        const rt::native::MapperEntry& entry = entries[0];
        EXPECT_TRUE(IsEqualGUID(entry.clsid, CLSID_Tarvelin));
        EXPECT_EQ(entry.name, L"Vellox Video Transfer");
        EXPECT_EQ(entry.merit, 0x00200000u);
        EXPECT_TRUE(entry.fromMapper2);
        EXPECT_TRUE(entry.categoryNull);
        EXPECT_TRUE(entry.instanceNull);
        EXPECT_TRUE(entry.monikerNull);
        EXPECT_EQ(entry.version, 1u);
        EXPECT_EQ(entry.pinCount, 0u);
    }
};

TEST_F(RegistrationTest, RegisterWritesKeysAndMapperEntryOnce)
{
    rt::native::SetModulePath(L"C:\\Program Files\\Host\\tarvelin.ax");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered(L"C:\\Program Files\\Host\\tarvelin.ax");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered(L"C:\\Program Files\\Host\\tarvelin.ax");
}

TEST_F(RegistrationTest, PathsThatNoAnsiCodePageHoldsAreRegisteredExactly)
{
    const std::wstring path = L"C:\\\u0424\u0438\u043b\u044c\u0442\u0440\u044b\\\u6620\u50cf\\tarvelin.ax";
    rt::native::SetModulePath(path);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered(path);
}

TEST_F(RegistrationTest, PathTooLongFailsInsteadOfTruncating)
{
    rt::native::SetModulePath(L"C:\\" + std::wstring(40000, L'a') + L"\\tarvelin.ax");
    EXPECT_EQ(DllRegisterServer(), static_cast<HRESULT>(0x8007007Au));
    EXPECT_TRUE(rt::native::RegistryKeys().empty());
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

TEST_F(RegistrationTest, UnregisterRemovesEverythingAndSucceedsWhenNothingIsThere)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
    EXPECT_TRUE(rt::native::MapperEntries().empty());
    // Nothing registered: the mapper's not-found answer and missing keys are fine.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(RegistrationTest, UnregisterDeletesSubkeysItDidNotWrite)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(rt::RegistrySetString((kServerKey + L"\\Extra\\Deeper").c_str(), nullptr, L"x"), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
}

TEST_F(RegistrationTest, RegistryFailureStopsBeforeTheMapper)
{
    rt::native::RegistryFailWritesWith(kAccessDenied);
    EXPECT_EQ(DllRegisterServer(), kAccessDenied);
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

TEST_F(RegistrationTest, MapperFailureKeepsTheKeys)
{
    rt::native::MapperFailWith(kAccessDenied);
    EXPECT_EQ(DllRegisterServer(), kAccessDenied);
    EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));

    // Unregistering with a failing mapper reports it and keeps the keys too.
    EXPECT_EQ(DllUnregisterServer(), kAccessDenied);
    EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));

    // The mapper's not-found answer is success.
    rt::native::MapperFailWith(kNotFound);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
}

// A failure at any of the three registry writes stops registration there:
// what was written before stays, nothing after it is written, the mapper is
// not even created, and the answer is the HRESULT of the Win32 error.
TEST_F(RegistrationTest, WriteFailureStopsAtThatWriteBeforeTheMapper)
{
    struct Value {
        const std::wstring* key;
        const wchar_t* name;
    };
    // The values registration writes, in order.
    const Value values[] = {{&kClsidKey, L""}, {&kServerKey, L""}, {&kServerKey, L"ThreadingModel"}};
    struct Case {
        const char* what;
        void (*arm)(long, LONG);
        long write;
        std::vector<std::wstring> keys;  // what exists afterwards
    };
    const std::vector<std::wstring> none;
    const std::vector<std::wstring> clsid = {L"CLSID", kClsidKey};
    const std::vector<std::wstring> server = {L"CLSID", kClsidKey, kServerKey};
    const Case cases[] = {
        {"key create", rt::native::RegistryFailKeyCreateAfter, 0, none},
        {"key create", rt::native::RegistryFailKeyCreateAfter, 1, clsid},
        {"key create", rt::native::RegistryFailKeyCreateAfter, 2, server},
        {"value write", rt::native::RegistryFailValueWriteAfter, 0, clsid},
        {"value write", rt::native::RegistryFailValueWriteAfter, 1, server},
        {"value write", rt::native::RegistryFailValueWriteAfter, 2, server},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " fails at write " + std::to_string(c.write));
        rt::native::ResetAll();
        c.arm(c.write, kErrorWriteProtect);
        EXPECT_EQ(DllRegisterServer(), kWriteProtect);
        EXPECT_EQ(rt::native::RegistryWriteCalls(), c.write + 1);
        EXPECT_EQ(rt::native::RegistryKeys(), c.keys);
        for (long i = 0; i < 3; ++i) {
            EXPECT_EQ(rt::native::RegistryGetString(*values[i].key, values[i].name, nullptr), i < c.write)
                << "value " << i;
        }
        EXPECT_EQ(rt::native::MapperCreateCalls(), 0);
        EXPECT_TRUE(rt::native::MapperEntries().empty());
        EXPECT_EQ(rt::native::ComInitBalance(), 0);
    }
}

// The mapper's calls are an UnregisterFilter, then (registering) a
// RegisterFilter. A failing RegisterFilter is returned with the keys in
// place; its not-found answer counts as success.
TEST_F(RegistrationTest, FailingRegisterFilterIsReturnedAndKeepsTheKeys)
{
    rt::native::MapperFailCallAfter(1, kAccessDenied);
    EXPECT_EQ(DllRegisterServer(), kAccessDenied);
    EXPECT_EQ(rt::native::MapperCalls(), 2);
    EXPECT_TRUE(rt::native::MapperEntries().empty());
    EXPECT_EQ(Value(kServerKey, L""), L"C:\\tests\\tarvelin.ax");
    EXPECT_EQ(Value(kServerKey, L"ThreadingModel"), L"Both");

    rt::native::MapperFailCallAfter(1, kNotFound);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(rt::native::MapperCalls(), 4);
}

// Unregistering a registered module whose mapper refuses UnregisterFilter
// changes nothing: the failure is returned, the keys and the entry stay.
TEST_F(RegistrationTest, FailingUnregisterFilterKeepsEverything)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    rt::native::MapperFailCallAfter(0, kAccessDenied);
    EXPECT_EQ(DllUnregisterServer(), kAccessDenied);
    ExpectRegistered(L"C:\\tests\\tarvelin.ax");
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
}

// A mapper that cannot be created is replaced by the first mapper; when that
// cannot be created either, its failure is returned and the keys stay.
TEST_F(RegistrationTest, MapperCreationFailureFallsBackThenIsReturned)
{
    rt::native::MapperFailCreateAfter(0, E_OUTOFMEMORY);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(rt::native::MapperCreateCalls(), 2);
    std::vector<rt::native::MapperEntry> entries = rt::native::MapperEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].fromMapper2);

    rt::native::MapperSetAvailable(false, true);
    rt::native::MapperFailCreateAfter(1, E_OUTOFMEMORY);
    EXPECT_EQ(DllRegisterServer(), E_OUTOFMEMORY);
    rt::native::MapperFailCreateAfter(1, E_OUTOFMEMORY);
    EXPECT_EQ(DllUnregisterServer(), E_OUTOFMEMORY);
    EXPECT_EQ(rt::native::MapperCreateCalls(), 6);
    EXPECT_EQ(Value(kServerKey, L"ThreadingModel"), L"Both");
    EXPECT_EQ(rt::native::MapperEntries().size(), 1u);
}

// Once the mapper has let the filter go, unregistration succeeds whatever
// deleting the keys meets.
TEST_F(RegistrationTest, DeleteFailureIsSkipped)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    rt::native::RegistryFailDeleteAfter(0, kErrorWriteProtect);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(rt::native::RegistryDeleteCalls(), 1);
    EXPECT_TRUE(rt::native::MapperEntries().empty());
    EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
}

TEST_F(RegistrationTest, FallsBackToTheFirstMapper)
{
    rt::native::MapperSetAvailable(false, true);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::vector<rt::native::MapperEntry> entries = rt::native::MapperEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].fromMapper2);
    EXPECT_EQ(entries[0].name, L"Vellox Video Transfer");
    EXPECT_EQ(entries[0].merit, 0x00200000u);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

TEST_F(RegistrationTest, NoMapperAtAllIsAFailure)
{
    rt::native::MapperSetAvailable(false, false);
    const HRESULT hr = DllRegisterServer();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));
    EXPECT_EQ(DllUnregisterServer(), hr);
    EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));
}

}  // namespace
