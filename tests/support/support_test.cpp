// The native stand-ins and the media-type helpers behave as their headers say.
#include "platform/native/native_runtime.h"
#include "platform/runtime.h"
#include "tests/support/media_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::TestMediaType;

// The result both mapper interfaces are expected to give when asked to unregister a filter that is
// not there.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
// Injected as a failure and then expected back unchanged, which shows that the hooks pass the
// chosen code through.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
const CLSID kFilter = {0x5fcae301, 0x17b8, 0x4e3f, {0xa5, 0x5a, 0xd3, 0xcd, 0x7a, 0xa8, 0x1e, 0x28}};

// The rt::native hooks, counters and stores are shared by the tests of the process. Resetting on
// both sides lets tests expect absolute values, such as one live allocator or a complete key list,
// and clears a hook left set when an ASSERT ends a test early.
class NativeRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { rt::native::ResetAll(); }
    void TearDown() override { rt::native::ResetAll(); }
};

// --- Standard memory allocator ----------------------------------------------

// An allocator with the given shape, committed; released by the test.
IMemAllocator* CommittedAllocator(LONG buffers, LONG size, LONG align = 1)
{
    IMemAllocator* allocator = nullptr;
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a pointer.
    EXPECT_EQ(rt::CreateMemoryAllocator(&allocator), S_OK);
    // The fields are buffer count, buffer size, alignment and prefix; no prefix is asked for.
    ALLOCATOR_PROPERTIES request{buffers, size, align, 0};
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

using AllocatorTest = NativeRuntimeTest;

// Takes a pool of two buffers from uncommitted to exhausted and back to having one free.
TEST_F(AllocatorTest, CommitHandsOutEachBufferOnceThenTimesOutWithoutWaiting)
{
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(rt::CreateMemoryAllocator(&allocator), S_OK);
    IMediaSample* sample = nullptr;
    // No SetProperties call has been made, so there is no size to commit. The failed Commit must
    // leave the allocator uncommitted, which the GetBuffer below confirms.
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);
    allocator->Release();

    allocator = CommittedAllocator(2, 100, 16);
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    for (IMediaSample* s : {first, second}) {
        BYTE* data = nullptr;
        ASSERT_EQ(s->GetPointer(&data), S_OK);
        // The 16 is the alignment requested from CommittedAllocator above.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
        std::memset(data, 0xAB, 100);  // the whole buffer is usable
        EXPECT_EQ(s->GetSize(), 100);
        // A fresh sample reports the full buffer size as its data length until a shorter one is
        // set.
        EXPECT_EQ(s->GetActualDataLength(), 100);
        EXPECT_EQ(s->IsPreroll(), S_FALSE);
        EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    }
    BYTE* a = nullptr;
    BYTE* b = nullptr;
    first->GetPointer(&a);
    second->GetPointer(&b);
    EXPECT_NE(a, b);

    // Both buffers are held here. Without AM_GBF_NOWAIT this call would block the test thread,
    // with nobody left to return a sample.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(sample, nullptr);
    ALLOCATOR_PROPERTIES request{1, 10, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    // The request itself is valid; it is refused only because the allocator is committed.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    // A count of 0 means the sample has gone back to the pool, not that its buffer is lost: the
    // next non-waiting call succeeds.
    EXPECT_EQ(first->Release(), 0u);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    sample->Release();
    second->Release();
    allocator->Release();
    // Covers both allocators made in this test. The samples had to be released too, since an
    // outstanding one keeps its allocator alive.
    EXPECT_EQ(rt::native::MemoryAllocatorsLive(), 0);
}

// The pool has a single buffer and the test holds it, so a second GetBuffer has to block. The two
// halves end that wait in the two possible ways: a returned sample gives S_OK, a decommit gives
// VFW_E_NOT_COMMITTED.
TEST_F(AllocatorTest, GetBufferWaitsForAReturnedSampleOrForDecommit)
{
    IMemAllocator* allocator = CommittedAllocator(1, 64);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // Gives the sample back at once and reports only the result, so the single buffer is free
    // again once the future is ready.
    auto take = [allocator] {
        IMediaSample* sample = nullptr;
        const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (sample) {
            sample->Release();
        }
        return hr;
    };
    // The async policy is required: a deferred task would not start until get(), and wait_for
    // would report deferred instead of timeout.
    auto waiter = std::async(std::launch::async, take);
    // Still pending after 50 ms is taken as blocked. The 5 s waits further down are only upper
    // bounds and end as soon as the waiter returns.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    held->Release();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), S_OK);

    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    waiter = std::async(std::launch::async, take);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    // The only sample is still held here, so it is the decommit alone that wakes the waiter.
    EXPECT_EQ(allocator->Decommit(), S_OK);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);
    held->Release();
    allocator->Release();
}

// A sample holds its allocator: the test drops its own reference first, and the allocator goes
// away only with the last sample.
TEST_F(AllocatorTest, SampleOutstandingAtDecommitKeepsAllocatorAliveUntilReturned)
{
    const long before = rt::native::MemoryAllocatorsLive();
    IMemAllocator* allocator = CommittedAllocator(2, 32);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);

    ALLOCATOR_PROPERTIES request{1, 16, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    // The allocator is no longer committed, so the refusal differs from VFW_E_ALREADY_COMMITTED:
    // the cause is now the sample still out.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    // This was the test's only reference, so the pointer must not be used from here on. The sample
    // remains usable.
    allocator->Release();
    EXPECT_EQ(rt::native::MemoryAllocatorsLive(), before + 1);

    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    std::memset(data, 0, 32);  // still valid memory
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(rt::native::MemoryAllocatorsLive(), before);
}

// Alignments 0, 3 and -4 are refused and 8 is accepted; a negative count, size or prefix gives
// E_INVALIDARG instead.
TEST_F(AllocatorTest, SetPropertiesRefusesBadAlignmentAndNegativeSizes)
{
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
    };
    const Case cases[] = {
        {{1, 16, 0, 0}, VFW_E_BADALIGN}, {{1, 16, 3, 0}, VFW_E_BADALIGN}, {{1, 16, -4, 0}, VFW_E_BADALIGN},
        {{-1, 16, 1, 0}, E_INVALIDARG},  {{1, -16, 1, 0}, E_INVALIDARG},  {{1, 16, 8, -1}, E_INVALIDARG},
        {{1, 16, 8, 4}, S_OK},
    };
    for (const Case& c : cases) {
        IMemAllocator* allocator = nullptr;
        ASSERT_EQ(rt::CreateMemoryAllocator(&allocator), S_OK);
        ALLOCATOR_PROPERTIES request = c.request;
        ALLOCATOR_PROPERTIES actual{};
        EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected) << "align " << c.request.cbAlign;
        // A refused request must store nothing: Commit then still finds no size, as on a new
        // allocator.
        EXPECT_EQ(allocator->Commit(), c.expected == S_OK ? S_OK : VFW_E_SIZENOTSET);
        allocator->Release();
    }
}

TEST_F(AllocatorTest, CreationFailureHookAndLiveCount)
{
    // Starts from a non-null dummy, so the null check below proves that the failing call wrote to
    // the pointer. Other tests here use the same trick.
    IMemAllocator* allocator = reinterpret_cast<IMemAllocator*>(1);
    rt::native::MemoryAllocatorFailWith(E_OUTOFMEMORY);
    EXPECT_EQ(rt::CreateMemoryAllocator(&allocator), E_OUTOFMEMORY);
    EXPECT_EQ(allocator, nullptr);
    // S_OK switches the failure hook off again.
    rt::native::MemoryAllocatorFailWith(S_OK);
    ASSERT_EQ(rt::CreateMemoryAllocator(&allocator), S_OK);
    EXPECT_EQ(rt::native::MemoryAllocatorsLive(), 1);
    allocator->Release();
    EXPECT_EQ(rt::native::MemoryAllocatorsLive(), 0);
}

// --- Media samples of the allocator --------------------------------------------

using SampleTest = NativeRuntimeTest;

TEST_F(SampleTest, ActualLengthStaysWithinTheBuffer)
{
    IMemAllocator* allocator = CommittedAllocator(1, 100);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    struct Case {
        LONG length;
        HRESULT expected;
        LONG after;
    };
    // The cases run in order on one sample, so a refused length leaves the value of the case
    // before it. 101 and -1 both expect 100 because 100 was the last length accepted; moving the
    // rows would change the expected values.
    const Case cases[] = {
        {40, S_OK, 40}, {0, S_OK, 0}, {100, S_OK, 100}, {101, VFW_E_BUFFER_OVERFLOW, 100}, {-1, E_INVALIDARG, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample->SetActualDataLength(c.length), c.expected) << c.length;
        EXPECT_EQ(sample->GetActualDataLength(), c.after) << c.length;
    }
    sample->Release();
    allocator->Release();
}

TEST_F(SampleTest, FlagsTimesAndTypeAreClearedWhenTheSampleComesBack)
{
    // With only one buffer, the second GetBuffer below must hand out the same sample, which is
    // what makes the checks for leftover state meaningful.
    IMemAllocator* allocator = CommittedAllocator(1, 100);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME setStart = 1000;
    REFERENCE_TIME setEnd = 2000;
    sample->SetTime(&setStart, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    // With no stop time set, the end is reported as start plus one: 1000 + 1.
    EXPECT_EQ(end, 1001);
    sample->SetTime(&setStart, &setEnd);
    EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
    EXPECT_EQ(end, 2000);

    EXPECT_EQ(sample->SetPreroll(TRUE), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(7);

    TestMediaType type = testsupport::VideoInfo(MEDIASUBTYPE_YUY2, 64, 48);
    // Read before SetMediaType, so the later counts also show that the type stored in the sample
    // is not counted as task memory. Only the caller's copy adds to it.
    const long taskBefore = rt::native::TaskMemoryLive();
    ASSERT_EQ(sample->SetMediaType(type.mutable_get()), S_OK);
    AM_MEDIA_TYPE* copy = nullptr;
    ASSERT_EQ(sample->GetMediaType(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pbFormat, type->pbFormat);
    ASSERT_EQ(copy->cbFormat, type->cbFormat);
    EXPECT_EQ(std::memcmp(copy->pbFormat, type->pbFormat, type->cbFormat), 0);
    EXPECT_EQ(rt::native::TaskMemoryLive(), taskBefore + 2);  // record and format block
    // The caller owns the returned copy. This call frees both the record and its format block,
    // which brings the count back to the starting value.
    rt::native::TaskMemDeleteMediaType(copy);
    EXPECT_EQ(rt::native::TaskMemoryLive(), taskBefore);

    sample->Release();
    // Everything set above has to be gone, including the data length of 7, which is back at the
    // full 100.
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 100);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    copy = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&copy), S_FALSE);
    EXPECT_EQ(copy, nullptr);
    sample->Release();
    allocator->Release();
}

// --- Allocation, module path, text of GUIDs -------------------------------------

TEST_F(NativeRuntimeTest, AllocationFailsOnceAtTheChosenCall)
{
    // The argument is the number of calls that still succeed: with 2, calls one and two work, the
    // third fails and the fourth works again. The failed call counts in AllocationCalls, hence 4.
    rt::native::FailAllocationAfter(2);
    void* blocks[4];
    for (void*& block : blocks) {
        block = rt::Allocate(8);
    }
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_EQ(rt::native::AllocationCalls(), 4);
    for (void* block : blocks) {
        // One of the blocks is null, so this also relies on Free accepting null.
        rt::Free(block);
    }
    // Armed with 0, the very next allocation would fail; NeverFailAllocation has to cancel that
    // before it is made.
    rt::native::FailAllocationAfter(0);
    rt::native::NeverFailAllocation();
    void* block = rt::Allocate(8);
    EXPECT_NE(block, nullptr);
    rt::Free(block);
}

TEST_F(NativeRuntimeTest, AllocationOfAChosenSizeFailsOnceAndTheLogRecordsIt)
{
    // Only the first request for 24 bytes fails. The 16-byte request before it passes and does not
    // use up the failure.
    rt::native::FailAllocationOfSize(24);
    rt::native::StartAllocationLog();
    void* small = rt::Allocate(16);
    void* failed = rt::Allocate(24);
    void* again = rt::Allocate(24);
    rt::Free(small);
    const std::vector<rt::native::AllocationEvent> log = rt::native::StopAllocationLog();
    rt::Free(again);  // not recorded any more

    EXPECT_EQ(failed, nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(log.size(), 4u);
    const struct {
        bool allocated;
        const void* address;
        size_t size;
    } expected[] = {{true, small, 16}, {true, nullptr, 24}, {true, again, 24}, {false, small, 0}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].allocated, expected[i].allocated) << i;
        EXPECT_EQ(log[i].address, expected[i].address) << i;
        EXPECT_EQ(log[i].size, expected[i].size) << i;
    }
}

TEST_F(NativeRuntimeTest, ModulePathNeedsRoomForItsTerminator)
{
    // The path reported before SetModulePath is called. The test depends on this default being in
    // place after the reset.
    const std::wstring path = L"C:\\tests\\tarvelin.ax";
    WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // The path has 20 characters, so room for 20 is one short and 21 is just enough. The filler
    // character shows that the start of the buffer is untouched on failure.
    EXPECT_EQ(rt::GetModulePath(nullptr, buffer, static_cast<DWORD>(path.size())),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[0], L'#');
    ASSERT_EQ(rt::GetModulePath(nullptr, buffer, static_cast<DWORD>(path.size() + 1)), S_OK);
    EXPECT_EQ(std::wstring(buffer), path);

    rt::native::SetModulePath(L"D:\\x.ax");
    ASSERT_EQ(rt::GetModulePath(nullptr, buffer, 64), S_OK);
    EXPECT_EQ(std::wstring(buffer), L"D:\\x.ax");
}

TEST_F(NativeRuntimeTest, GuidTextIsBracedUpperCase)
{
    WCHAR text[40];
    // The text is 38 characters with braces and hyphens. A capacity of 38 leaves no room for the
    // terminator and returns 0; the 39 returned on success includes it.
    EXPECT_EQ(rt::GuidToString(kFilter, text, 38), 0);
    ASSERT_EQ(rt::GuidToString(kFilter, text, 39), 39);
    EXPECT_EQ(std::wstring(text), L"{5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28}");
}

// --- Registry -----------------------------------------------------------------

TEST_F(NativeRuntimeTest, RegistryPathsAndNamesIgnoreCase)
{
    ASSERT_EQ(rt::RegistrySetString(L"CLSID\\{ABC}\\InprocServer32", nullptr, L"C:\\m.ax"), S_OK);
    ASSERT_EQ(rt::RegistrySetString(L"clsid\\{abc}\\inprocserver32", L"ThreadingModel", L"Both"), S_OK);
    ASSERT_EQ(rt::RegistrySetString(L"CLSID\\{ABC}", L"", L"Tarvelin"), S_OK);

    // The second write used lower case, yet the keys keep the spelling of the first.
    const std::vector<std::wstring> expectedKeys = {L"CLSID", L"CLSID\\{ABC}", L"CLSID\\{ABC}\\InprocServer32"};
    EXPECT_EQ(rt::native::RegistryKeys(), expectedKeys);  // parents created, one key per path
    std::wstring value;
    EXPECT_TRUE(rt::native::RegistryGetString(L"Clsid\\{Abc}\\INPROCSERVER32", L"", &value));
    EXPECT_EQ(value, L"C:\\m.ax");
    EXPECT_TRUE(rt::native::RegistryGetString(L"CLSID\\{ABC}\\InprocServer32", L"threadingmodel", &value));
    EXPECT_EQ(value, L"Both");
    EXPECT_TRUE(rt::native::RegistryGetString(L"CLSID\\{abc}", L"", &value));
    EXPECT_EQ(value, L"Tarvelin");
    // CLSID exists only as a parent created on the way, so it holds no value to read.
    EXPECT_FALSE(rt::native::RegistryGetString(L"CLSID", L"", &value));
    // The doubled separator leaves an empty component in the path, which is refused.
    EXPECT_EQ(rt::RegistrySetString(L"CLSID\\\\x", nullptr, L"v"), HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
}

TEST_F(NativeRuntimeTest, RegistryDeleteTreeTakesSubkeysOnly)
{
    // The second path starts with the same text as the deleted key but is a sibling, not a subkey.
    // A plain prefix match without regard to the separator would delete it too.
    for (const WCHAR* path : {L"CLSID\\{ABC}\\InprocServer32", L"CLSID\\{ABC}X", L"CLSID\\{ABD}"}) {
        ASSERT_EQ(rt::RegistrySetString(path, nullptr, L"v"), S_OK);
    }
    EXPECT_EQ(rt::RegistryDeleteTree(L"clsid\\{abc}"), S_OK);
    const std::vector<std::wstring> left = {L"CLSID", L"CLSID\\{ABC}X", L"CLSID\\{ABD}"};
    EXPECT_EQ(rt::native::RegistryKeys(), left);
    EXPECT_EQ(rt::RegistryDeleteTree(L"CLSID\\{ABC}"), S_OK);  // missing key

    // The hook covers setting and deleting alike, and the refused calls must leave the key list
    // unchanged.
    rt::native::RegistryFailWritesWith(kAccessDenied);
    EXPECT_EQ(rt::RegistrySetString(L"CLSID\\{NEW}", nullptr, L"v"), kAccessDenied);
    EXPECT_EQ(rt::RegistryDeleteTree(L"CLSID"), kAccessDenied);
    EXPECT_EQ(rt::native::RegistryKeys(), left);
}

// --- Filter mappers -------------------------------------------------------------

TEST_F(NativeRuntimeTest, MapperNeedsComAndAvailability)
{
    IFilterMapper2* mapper2 = reinterpret_cast<IFilterMapper2*>(1);
    EXPECT_EQ(rt::CreateFilterMapper2(&mapper2), CO_E_NOTINITIALIZED);
    EXPECT_EQ(mapper2, nullptr);
    EXPECT_EQ(rt::ComInitialize(), S_OK);
    // The repeated call returns S_FALSE but still counts. One ComUninitialize therefore leaves a
    // balance of 1, and COM stays usable until the last line of the test.
    EXPECT_EQ(rt::ComInitialize(), S_FALSE);
    rt::ComUninitialize();
    EXPECT_EQ(rt::native::ComInitBalance(), 1);

    // The first flag governs IFilterMapper2 and the second IFilterMapper, so the older interface
    // can be had while the newer one is missing.
    rt::native::MapperSetAvailable(false, true);
    EXPECT_EQ(rt::CreateFilterMapper2(&mapper2), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(mapper2, nullptr);
    IFilterMapper* mapper1 = nullptr;
    ASSERT_EQ(rt::CreateFilterMapper(&mapper1), S_OK);
    EXPECT_EQ(rt::native::MapperObjectsLive(), 1);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(mapper1->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(mapper1->QueryInterface(IID_IFilterMapper2, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // The successful QueryInterface added a reference to the same object and the refused one added
    // none, so the counts run 1, then 0.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(mapper1->Release(), 0u);
    EXPECT_EQ(rt::native::MapperObjectsLive(), 0);
    rt::ComUninitialize();
}

TEST_F(NativeRuntimeTest, MapperRegistrationReplacesAndUnregisterReportsAbsence)
{
    rt::ComInitialize();
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper1 = nullptr;
    ASSERT_EQ(rt::CreateFilterMapper2(&mapper2), S_OK);
    ASSERT_EQ(rt::CreateFilterMapper(&mapper1), S_OK);

    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), kNotFound);
    EXPECT_EQ(mapper1->UnregisterFilter(kFilter), kNotFound);

    // Both interfaces work on one store keyed by the filter's CLSID. The entry made here is
    // replaced by the mapper2 registration below, which leaves one entry rather than two.
    EXPECT_EQ(mapper1->RegisterFilter(kFilter, L"Old", 0x600000), S_OK);
    REGFILTER2 record{};
    record.dwVersion = 1;
    record.dwMerit = MERIT_DO_NOT_USE;
    EXPECT_EQ(mapper2->RegisterFilter(kFilter, L"Vellox Video Transfer", nullptr, nullptr, nullptr, &record), S_OK);
    auto entries = rt::native::MapperEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"Vellox Video Transfer");
    EXPECT_EQ(entries[0].merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    EXPECT_TRUE(entries[0].fromMapper2);
    // These flags record the three null arguments of the RegisterFilter call.
    EXPECT_TRUE(entries[0].categoryNull && entries[0].instanceNull && entries[0].monikerNull);
    EXPECT_EQ(entries[0].version, 1u);
    EXPECT_EQ(entries[0].pinCount, 0u);

    // The failure applies to both interfaces. Neither the refused removal nor the refused
    // registration may alter the entry.
    rt::native::MapperFailWith(kAccessDenied);
    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), kAccessDenied);
    EXPECT_EQ(mapper1->RegisterFilter(kFilter, L"Other", 1), kAccessDenied);
    EXPECT_EQ(rt::native::MapperEntries().size(), 1u);
    rt::native::MapperFailWith(S_OK);

    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
    EXPECT_TRUE(rt::native::MapperEntries().empty());
    mapper1->Release();
    mapper2->Release();
    EXPECT_EQ(rt::native::MapperObjectsLive(), 0);
    rt::ComUninitialize();
}

// --- Media-type helpers -----------------------------------------------------------

template <class T>
T At(const TestMediaType& mt, size_t offset)
{
    T value;
    // Copying bytes avoids a misaligned typed read. Nothing checks the range: offset + sizeof(T)
    // must lie within the format block, and the block must exist.
    std::memcpy(&value, mt->pbFormat + offset, sizeof(T));
    return value;
}

TEST(MediaTypesTest, FormatBlocksCarrySizeAndDurationAtThePublishedOffsets)
{
    struct Case {
        TestMediaType mt;
        GUID formattype;
        ULONG cbFormat;
        size_t widthOffset;
    };
    // The frame duration sits at 40, after two 16-byte rectangles and two DWORDs. The bitmap
    // header starts at 48 in the first layout and at 72 in the other two; the width follows its
    // 4-byte size field, giving 52 and 76.
    const Case cases[] = {
        {testsupport::VideoInfo(MEDIASUBTYPE_YV12, 1280, -720, 400000), FORMAT_VideoInfo, 88, 52},
        {testsupport::VideoInfo2(MEDIASUBTYPE_YV12, 1280, -720, 400000), FORMAT_VideoInfo2, 112, 76},
        {testsupport::Mpeg2Video(MEDIASUBTYPE_YV12, 1280, -720, 400000), FORMAT_MPEG2Video, 136, 76},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mt->majortype, MEDIATYPE_Video);
        EXPECT_EQ(c.mt->subtype, MEDIASUBTYPE_YV12);
        EXPECT_EQ(c.mt->formattype, c.formattype);
        // ASSERT rather than EXPECT, so that the reads below cannot run past a block that came out
        // too short.
        ASSERT_EQ(c.mt->cbFormat, c.cbFormat);
        EXPECT_EQ(At<REFERENCE_TIME>(c.mt, 40), 400000);
        EXPECT_EQ(At<LONG>(c.mt, c.widthOffset), 1280);
        // The sign must survive, since a negative height marks a top-down image.
        EXPECT_EQ(At<LONG>(c.mt, c.widthOffset + 4), -720);
    }
    // 12 bits per pixel is 3/2 bytes, giving 1382400. The negative height must not affect the
    // size.
    EXPECT_EQ(cases[0].mt->lSampleSize, 1280u * 720u * 3u / 2u);
}

TEST(MediaTypesTest, VariantsTruncateOrDropTheFormatBlock)
{
    const TestMediaType full = testsupport::VideoInfo(MEDIASUBTYPE_RGB24, 33, 10);
    EXPECT_EQ(full->lSampleSize, 100u * 10u);  // rows padded to 4 bytes

    const TestMediaType shortened = full.WithFormatLength(60);
    ASSERT_EQ(shortened->cbFormat, 60u);
    EXPECT_NE(shortened->pbFormat, full->pbFormat);
    EXPECT_EQ(std::memcmp(shortened->pbFormat, full->pbFormat, 60), 0);

    const TestMediaType pointerless = full.WithoutFormatPointer();
    EXPECT_EQ(pointerless->pbFormat, nullptr);
    EXPECT_EQ(pointerless->cbFormat, 88u);

    const TestMediaType none = testsupport::NoFormat(MEDIASUBTYPE_I420);
    EXPECT_EQ(none->formattype, FORMAT_None);
    EXPECT_EQ(none->pbFormat, nullptr);
    EXPECT_EQ(none->cbFormat, 0u);

    // Initialising from a const object goes through the copy constructor, so the two blocks must
    // be separate.
    const TestMediaType copied = shortened;  // deep copy, same bytes
    EXPECT_NE(copied->pbFormat, shortened->pbFormat);
    EXPECT_EQ(std::memcmp(copied->pbFormat, shortened->pbFormat, 60), 0);
}

}  // namespace
