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
