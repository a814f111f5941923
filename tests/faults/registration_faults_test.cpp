// Registration and unregistration meeting a failure at each registry write,
// registry delete, filter-mapper creation and filter-mapper call in turn.
// Each answers the one result its row states (the first failure met, or
// S_OK where the module falls back or takes the failure for none), keeps
// what the failure rules say it keeps, leaves no mapper object and no COM initialisation behind, and the
// same operation without a failure then completes.
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tests/faults/injection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// ExpectUnregistered looks for this parent key, while ExpectKeys reads the values one level below
// it.
const std::wstring kClsidKey = L"CLSID\\{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}";
const std::wstring kServerKey = kClsidKey + L"\\InprocServer32";

constexpr LONG kErrorWriteProtect = 19;
// 19 is 0x13, and an HRESULT carrying a Win32 code is 0x80070000 plus that code, hence 0x80070013.
// The registry hooks take the plain code; the expectations compare the HRESULT.
constexpr HRESULT kWriteProtect = static_cast<HRESULT>(0x80070013u);  // the same as an HRESULT
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);

// Selects which expectations apply once a failure was consumed, and which operation should meet
// the fault at all: registration must never hit RegistryDelete, unregistration never
// RegistryWrite.
enum class Where { RegistryWrite, RegistryDelete, Mapper };

struct Fault {
    const char* name;
    faults::FailurePoint point;
    Where where;
    HRESULT answer;  // what the operation answers when the failure reaches it
    bool mapper2Available;
    int mapperEntries;  // entries left after a registration that met it; -1: not judged
    // Points before this one fall on a mapper that the module does without
    // (the second mapper when it is unavailable): S_OK, the work done.
    long firstAnsweringPoint;
};

// Pairs a call counter with a hook that arms the failure for a given n. Key creation and value
// writes share the RegistryWriteCalls counter but arm different hooks.
const faults::FailurePoint kKeyCreate = {"registry writes", rt::native::RegistryWriteCalls,
                                         [](long n) { rt::native::RegistryFailKeyCreateAfter(n, kErrorWriteProtect); }};
const faults::FailurePoint kValueWrite = {"registry writes", rt::native::RegistryWriteCalls, [](long n) {
                                              rt::native::RegistryFailValueWriteAfter(n, kErrorWriteProtect);
                                          }};
const faults::FailurePoint kDelete = {"registry deletes", rt::native::RegistryDeleteCalls,
                                      [](long n) { rt::native::RegistryFailDeleteAfter(n, kErrorWriteProtect); }};
const faults::FailurePoint kCreate = {"mapper creations", rt::native::MapperCreateCalls,
                                      [](long n) { rt::native::MapperFailCreateAfter(n, E_OUTOFMEMORY); }};
// Same counter and hook as kCallNotFound; only the injected code differs, which separates a mapper
// failure that may be returned from one that must be tolerated.
const faults::FailurePoint kCallDenied = {"mapper calls", rt::native::MapperCalls,
                                          [](long n) { rt::native::MapperFailCallAfter(n, kAccessDenied); }};
const faults::FailurePoint kCallNotFound = {"mapper calls", rt::native::MapperCalls,
                                            [](long n) { rt::native::MapperFailCallAfter(n, kNotFound); }};

const Fault kFaults[] = {
    {"key create", kKeyCreate, Where::RegistryWrite, kWriteProtect, true, 0, 0},
    {"value write", kValueWrite, Where::RegistryWrite, kWriteProtect, true, 0, 0},
    {"key delete", kDelete, Where::RegistryDelete, kWriteProtect, true, 1, 0},
    // The second mapper cannot be had: the first one does the work.
    {"mapper creation", kCreate, Where::Mapper, S_OK, true, 1, 0},
    {"mapper creation, first mapper only", kCreate, Where::Mapper, E_OUTOFMEMORY, false, 0, 1},
    {"mapper call denied", kCallDenied, Where::Mapper, kAccessDenied, true, 0, 0},
    // "Not found" from the mapper is no failure.
    {"mapper call not found", kCallNotFound, Where::Mapper, S_OK, true, -1, 0},
};

void ExpectKeys()
{
    std::wstring path;
    std::wstring model;
    EXPECT_TRUE(rt::native::RegistryGetString(kServerKey, L"", &path));
    EXPECT_EQ(path, L"C:\\tests\\tarvelin.ax");
    EXPECT_TRUE(rt::native::RegistryGetString(kServerKey, L"ThreadingModel", &model));
    EXPECT_EQ(model, L"Both");
}

// Exactly one entry, not at least one: the tests also call this after registering on top of a
// disturbed attempt, where a duplicate would show up as 2.
void ExpectRegistered()
{
    ExpectKeys();
    EXPECT_EQ(rt::native::MapperEntries().size(), 1u);
}

void ExpectUnregistered()
{
    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
    EXPECT_TRUE(rt::native::MapperEntries().empty());
}

// Runs after failed operations as well as successful ones, so each early return has to release its
// mapper object and balance its COM initialisation.
void ExpectNothingLeft()
{
    EXPECT_EQ(rt::native::MapperObjectsLive(), 0);
    EXPECT_EQ(rt::native::ComInitBalance(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Prints how many failures were tried and asserts nothing; the caller has already checked the
// count against zero.
void Report(const char* operation, const Fault& fault, long points)
{
    std::printf("[ points   ] %s, %s: %ld in %s\n", operation, fault.name, points, fault.point.name);
}

// Registration consults the registry's writes and the mapper, never a delete.
TEST(RegistrationFaultTest, RegisterMeetsEachFailureInTurn)
{
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const long points = faults::ForEachPoint([&](long n) {
            rt::native::ResetAll();
            rt::native::MapperSetAvailable(fault.mapper2Available, true);
            const faults::Injection injection = faults::Inject(fault.point, n, [] { return DllRegisterServer(); });
            if (!injection.consumed) {
                EXPECT_EQ(injection.hr, S_OK);
                ExpectRegistered();
            } else if (fault.where == Where::RegistryWrite) {
                // Stopped before the mapper was touched.
                EXPECT_EQ(injection.hr, fault.answer);
                EXPECT_EQ(rt::native::MapperCreateCalls(), 0);
                EXPECT_TRUE(rt::native::MapperEntries().empty());
            } else {
                // The mapper's first failure is returned, the keys stay.
                const bool bAnswers = n >= fault.firstAnsweringPoint;
                EXPECT_EQ(injection.hr, bAnswers ? fault.answer : S_OK) << std::hex << injection.hr;
                ExpectKeys();
                const int entries = bAnswers ? fault.mapperEntries : 1;
                if (entries >= 0) {
                    EXPECT_EQ(rt::native::MapperEntries().size(), static_cast<size_t>(entries));
                }
            }
            ExpectNothingLeft();
            EXPECT_EQ(DllRegisterServer(), S_OK) << "again without a failure";
            ExpectRegistered();
            EXPECT_EQ(DllUnregisterServer(), S_OK);
            ExpectUnregistered();
            ExpectNothingLeft();
            return injection.consumed;
        });
        EXPECT_EQ(points > 0, fault.where != Where::RegistryDelete) << points << " points";
        Report("registration", fault, points);
    }
}

// Unregistration consults the mapper and deletes the keys, writing none.
TEST(RegistrationFaultTest, UnregisterMeetsEachFailureInTurn)
{
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const long points = faults::ForEachPoint([&](long n) {
            rt::native::ResetAll();
            rt::native::MapperSetAvailable(fault.mapper2Available, true);
            EXPECT_EQ(DllRegisterServer(), S_OK);
            const faults::Injection injection = faults::Inject(fault.point, n, [] { return DllUnregisterServer(); });
            if (!injection.consumed) {
                EXPECT_EQ(injection.hr, S_OK);
                ExpectUnregistered();
            } else if (fault.where == Where::RegistryDelete) {
                // The mapper let the filter go; what the deletion met is no failure.
                EXPECT_EQ(injection.hr, S_OK);
                EXPECT_TRUE(rt::native::MapperEntries().empty());
                EXPECT_TRUE(rt::native::RegistryKeyExists(kServerKey));
            } else {
                EXPECT_EQ(injection.hr, n >= fault.firstAnsweringPoint ? fault.answer : S_OK)
                    << std::hex << injection.hr;
                if (FAILED(injection.hr)) {
                    // A mapper failure keeps the keys, and the mapper kept its entry.
                    ExpectRegistered();
                } else {
                    EXPECT_FALSE(rt::native::RegistryKeyExists(kClsidKey));
                    if (FAILED(fault.answer)) {
                        EXPECT_TRUE(rt::native::MapperEntries().empty());
                    }
                }
            }
            ExpectNothingLeft();
            EXPECT_EQ(DllUnregisterServer(), S_OK) << "again without a failure";
            ExpectUnregistered();
            ExpectNothingLeft();
            return injection.consumed;
        });
        EXPECT_EQ(points > 0, fault.where != Where::RegistryWrite) << points << " points";
        Report("unregistration", fault, points);
    }
}

}  // namespace
