// Native implementation of platform/runtime.h: in-memory stand-ins for the
// registry, the module's file name, COM and the filter mappers, with the test
// hooks of native_runtime.h.
#include "platform/runtime.h"

#include "platform/native/com_object.h"
#include "platform/native/memory_allocator.h"
#include "platform/native/native_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <new>

namespace {

// --- Allocation -------------------------------------------------------------

std::atomic<long> g_allocationCalls{0};
std::atomic<long> g_failCountdown{-1};  // calls to let pass before one fails; -1: none
// Goes up on a successful TaskMemAlloc and down when TaskMemFree gets a non-null block. ResetAll
// leaves it alone, so blocks still held at a reset stay counted.
std::atomic<long> g_taskMemoryLive{0};
std::atomic<long> g_taskFailCountdown{-1};  // the same, for task memory
std::atomic<long> g_taskAllocCalls{0};

// A flag apart from the size, because any size_t, zero included, can be the size to fail.
std::atomic<bool> g_sizeFailureArmed{false};
std::atomic<size_t> g_failingSize{0};

// True when this call is the one a countdown chose to fail.
bool TakeCountedFailure(std::atomic<long>& countdown)
{
    long left = countdown.load();
    // A failed exchange reloads left, so two threads cannot take the same count. Armed with 2,
    // three calls read 2, 1 and 0. The third fails and leaves -1, which ends the loop for later
    // calls.
    while (left >= 0) {
        if (countdown.compare_exchange_weak(left, left - 1)) {
            return left == 0;
        }
    }
    return false;
}

// True when this call is the one chosen to fail by FailAllocationOfSize.
bool TakeSizeFailure(size_t bytes)
{
    if (!g_sizeFailureArmed.load() || g_failingSize.load() != bytes) {
        return false;
    }
    // The exchange lets just one of several threads asking for the same size take the failure, and
    // it disarms the flag, so the failure happens once per arming.
    bool armed = true;
    return g_sizeFailureArmed.compare_exchange_strong(armed, false);
}

// The mutex guards events. The flag is atomic so that Record can return without locking while no
// log is being taken.
struct AllocationLog {
    std::atomic<bool> recording{false};
    std::mutex mutex;
    std::vector<rt::native::AllocationEvent> events;
};

// The log is built on first use, and that construction is thread-safe, so an allocation made
// during static initialization finds it ready. Registry and Mappers work the same way.
AllocationLog& Log()
{
    static AllocationLog log;
    return log;
}

void Record(bool allocated, const void* address, size_t size) noexcept
{
    AllocationLog& log = Log();
    if (!log.recording.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    // The function is noexcept, so an exception from push_back that escaped here would end the
    // process.
    try {
        log.events.push_back(rt::native::AllocationEvent{allocated, address, size});
    } catch (const std::bad_alloc&) {
        // The record misses this call; the caller's allocation is unaffected.
    }
}

// A failure armed for one call, counted from when it was armed. Used under
// the lock of the stand-in it belongs to.
struct FailurePoint {
    long countdown = -1;  // calls to let pass before one fails; -1: none
    HRESULT failure = S_OK;

    void Arm(long n, HRESULT hr)
    {
        // All negative counts become -1, the disarmed state. Arm(0, hr) fails the very next call.
        countdown = n < 0 ? -1 : n;
        failure = hr;
    }
    // The failure this call meets, or S_OK.
    HRESULT Take()
    {
        if (countdown < 0) {
            return S_OK;
        }
        // The test uses the count before the decrement. After Arm(1, E_FAIL) the first Take
        // returns S_OK and leaves 0, the second returns E_FAIL and leaves -1, and later ones
        // return S_OK until the next Arm.
        return countdown-- == 0 ? failure : S_OK;
    }
};

// --- Registry and module path -------------------------------------------------

const wchar_t* const kDefaultModulePath = L"C:\\tests\\tarvelin.ax";
constexpr HRESULT kNotFound = MAKE_HRESULT_FROM_CODE(0x80070002u);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

// Makes key paths and value names compare without regard to case. Lookups must fold the same way
// as the writes did, or they miss the entry. Case mapping goes character by character under the
// current C locale.
std::wstring Fold(const std::wstring& text)
{
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return folded;
}

struct Key {
    std::wstring path;                                                     // spelling at creation
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> values;  // folded name -> (name, data)
};

// One mutex guards all of this, the module path included. It is not recursive, so code that holds
// it must not call another function that locks it.
struct RegistryState {
    std::mutex mutex;
    std::map<std::wstring, Key> keys;  // folded path -> key
    // A standing failure: it meets writes and deletes alike until it is set back to S_OK. The
    // failure points below fire once.
    HRESULT failWrites = S_OK;
    long writeCalls = 0;
    long deleteCalls = 0;
    FailurePoint keyCreateFailure;
    FailurePoint valueWriteFailure;
    FailurePoint deleteFailure;
    std::wstring modulePath = kDefaultModulePath;
};

RegistryState& Registry()
{
    static RegistryState state;
    return state;
}

// Splits a path into its components; false for an empty path or component.
bool SplitPath(const WCHAR* path, std::vector<std::wstring>* parts)
{
    const std::wstring text(path);
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(L'\\', begin);
        // "CLSID\{X}" gives "CLSID" and "{X}". A leading or doubled backslash gives an empty part
        // and ends in false, with the parts found so far left in the vector.
        const std::wstring part = text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        if (part.empty()) {
            return false;
        }
        parts->push_back(part);
        if (end == std::wstring::npos) {
            return true;
        }
        // After a trailing backslash begin equals the length of the text. substr accepts that and
        // returns an empty part, so "A\" is refused.
        begin = end + 1;
    }
}

// --- COM and filter mappers -----------------------------------------------------

std::atomic<long> g_comBalance{0};
std::atomic<long> g_mapperObjectsLive{0};
// Atomic and outside MapperState, since CreateMemoryAllocator reads it without the mapper lock.
std::atomic<HRESULT> g_allocatorFailure{S_OK};

// Both mapper interfaces share this state: one list of entries, one standing failure and one pair
// of failure points. createCalls counts attempts to create a mapper, calls counts registrations
// and removals.
struct MapperState {
    std::mutex mutex;
    std::vector<rt::native::MapperEntry> entries;
    bool mapper2Available = true;
    bool mapper1Available = true;
    HRESULT failure = S_OK;
    long createCalls = 0;
    long calls = 0;
    FailurePoint createFailure;
    FailurePoint callFailure;
};

MapperState& Mappers()
{
    static MapperState state;
    return state;
}

// Counts one RegisterFilter or UnregisterFilter call: the failure it meets,
// or S_OK. With the mapper lock held.
HRESULT TakeMapperCall(MapperState& state)
{
    ++state.calls;
    // Taken before the standing failure is looked at, so the countdown moves on even for calls
    // that the standing failure answers.
    const HRESULT counted = state.callFailure.Take();
    return FAILED(state.failure) ? state.failure : counted;
}

HRESULT StoreEntry(const rt::native::MapperEntry& entry)
{
    MapperState& state = Mappers();
    std::lock_guard<std::mutex> lock(state.mutex);
    const HRESULT failure = TakeMapperCall(state);
    if (FAILED(failure)) {
        return failure;
    }
    // The CLSID alone identifies an entry. Registering it again replaces the old record, even one
    // made through the other mapper interface, so the list holds at most one entry for a CLSID.
    auto same = [&](const rt::native::MapperEntry& e) { return IsEqualGUID(e.clsid, entry.clsid); };
    const auto it = std::find_if(state.entries.begin(), state.entries.end(), same);
    if (it != state.entries.end()) {
        *it = entry;
    } else {
        state.entries.push_back(entry);
    }
    return S_OK;
}

HRESULT RemoveEntry(REFCLSID clsid)
{
    MapperState& state = Mappers();
    std::lock_guard<std::mutex> lock(state.mutex);
    const HRESULT failure = TakeMapperCall(state);
    if (FAILED(failure)) {
        return failure;
    }
    auto same = [&](const rt::native::MapperEntry& e) { return IsEqualGUID(e.clsid, clsid); };
    const auto it = std::find_if(state.entries.begin(), state.entries.end(), same);
    if (it == state.entries.end()) {
        // The registration code turns this result into success. The call has been counted by then,
        // so removing an unknown filter still uses up a step of the countdown.
        return kNotFound;
    }
    state.entries.erase(it);
    return S_OK;
}

// Both mapper objects count while they live.
template <class Interface>
class MapperObject : public rt::native::CNativeComObject<Interface> {
public:
    // Counting in the constructor and destructor ties the live count to the object itself, so a
    // reference that a caller forgets to release shows up in MapperObjectsLive.
    explicit MapperObject(const IID& iid) : rt::native::CNativeComObject<Interface>(iid)
    {
        g_mapperObjectsLive.fetch_add(1);
    }
    ~MapperObject() override { g_mapperObjectsLive.fetch_sub(1); }
};

class FilterMapper2 final : public MapperObject<IFilterMapper2> {
public:
    FilterMapper2() : MapperObject(IID_IFilterMapper2) {}
    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }

    // The category and instance are ignored, because entries are found by CLSID alone.
    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID Filter) override
    {
        return RemoveEntry(Filter);
    }

    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                             const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                             const REGFILTER2* prf2) override
    {
        // Refused before StoreEntry, so such a call is not counted and does not advance an armed
        // failure.
        if (!Name || !prf2) {
            return E_POINTER;
        }
        rt::native::MapperEntry entry{};
        entry.clsid = clsidFilter;
        entry.name = Name;
        entry.merit = prf2->dwMerit;
        entry.fromMapper2 = true;
        // Records which optional arguments were null, so that a test can check how the caller
        // registered and not just what.
        entry.categoryNull = pclsidCategory == nullptr;
        entry.instanceNull = szInstance == nullptr;
        entry.monikerNull = ppMoniker == nullptr;
        entry.version = prf2->dwVersion;
        // The pin count sits in a union whose layout the version selects: cPins2 for version 2,
        // cPins otherwise. Reading the other member would mix up the two record forms.
        entry.pinCount = prf2->dwVersion == 2 ? prf2->cPins2 : prf2->cPins;
        if (ppMoniker) {
            *ppMoniker = nullptr;  // the stand-in makes no monikers
        }
        return StoreEntry(entry);
    }

private:
};

class FilterMapper1 final : public MapperObject<IFilterMapper> {
public:
    FilterMapper1() : MapperObject(IID_IFilterMapper) {}
    HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override
    {
        if (!Name) {
            return E_POINTER;
        }
        rt::native::MapperEntry entry{};
        entry.clsid = clsid;
        entry.name = Name;
        entry.merit = dwMerit;
        entry.fromMapper2 = false;
        // This interface has no category, instance or moniker argument, so all three are marked as
        // null. The version and pin count keep their initial values.
        entry.categoryNull = entry.instanceNull = entry.monikerNull = true;
        return StoreEntry(entry);
    }

    HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID Filter) override { return RemoveEntry(Filter); }

private:
};

// One mapper creation: counted, and answered with the failure armed for it
// if there is one.
template <class Object, class Interface>
HRESULT CreateMapper(bool MapperState::*available, Interface** ppMapper)
{
    // A null out pointer is refused before the call is counted.
    if (!ppMapper) {
        return E_POINTER;
    }
    *ppMapper = nullptr;
    bool bAvailable;
    HRESULT failure;
    {
        // The lock covers only the shared state and is released before the object is built. The
        // checks that follow work on the local copies.
        MapperState& state = Mappers();
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.createCalls;
        failure = state.createFailure.Take();
        // The member pointer picks the flag of the mapper being made, so one template serves both
        // kinds.
        bAvailable = state.*available;
    }
    if (FAILED(failure)) {
        return failure;
    }
    // The order decides which error a caller sees: an armed failure first, then missing COM
    // initialization, then an unavailable class.
    if (g_comBalance.load() <= 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (!bAvailable) {
        return REGDB_E_CLASSNOTREG;
    }
    *ppMapper = new (std::nothrow) Object();
    return *ppMapper ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// --- platform/runtime.h -----------------------------------------------------------

namespace rt {

void* Allocate(size_t bytes) noexcept
{
    g_allocationCalls.fetch_add(1);
    // Both checks run on every call. When the countdown and the chosen size meet in one
    // allocation, that single call uses up both.
    const bool counted = TakeCountedFailure(g_failCountdown);
    const bool sized = TakeSizeFailure(bytes);
    // A request for zero bytes becomes one byte, since malloc(0) may return null and null must
    // mean failure here.
    void* p = counted || sized ? nullptr : std::malloc(bytes ? bytes : 1);
    // Failed allocations are logged too, with a null address and the size that was asked for.
    Record(true, p, bytes);
    return p;
}

void Free(void* p) noexcept
{
    if (p) {
        // Logged before the block is given back. Otherwise another thread could receive and log
        // the same address first, and the record would show the two events in the wrong order. The
        // size is not known here, so it is 0.
        Record(false, p, 0);
        std::free(p);
    }
}

void* TaskMemAlloc(size_t bytes) noexcept
{
    g_taskAllocCalls.fetch_add(1);
    // Task memory has its own countdown and call count, and it does not appear in the allocation
    // log. A failure armed for one kind of memory leaves the other alone.
    void* p = TakeCountedFailure(g_taskFailCountdown) ? nullptr : std::malloc(bytes ? bytes : 1);
    if (p) {
        g_taskMemoryLive.fetch_add(1);
    }
    return p;
}

void TaskMemFree(void* p) noexcept
{
    // Skipping null keeps the live count in step with the blocks handed out.
    if (p) {
        g_taskMemoryLive.fetch_sub(1);
        std::free(p);
    }
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    const HRESULT failure = g_allocatorFailure.load();
    // Unlike the countdowns, this failure repeats on each call until it is set to a success code.
    if (FAILED(failure)) {
        return failure;
    }
    return native::CreateStandardMemoryAllocator(ppAllocator);
}

HRESULT GetModulePath(HMODULE, WCHAR* path, DWORD capacity)
{
    if (!path) {
        return E_POINTER;
    }
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::wstring& text = state.modulePath;
    // The capacity must include the terminator. The default path has 20 characters, so a capacity
    // of 21 fits and 20 fails, leaving the buffer untouched.
    if (text.size() + 1 > capacity) {
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(text.begin(), text.end(), path);
    path[text.size()] = L'\0';
    return S_OK;
}

HRESULT RegistrySetString(const WCHAR* keyPath, const WCHAR* valueName, const WCHAR* value)
{
    if (!keyPath || !value) {
        return E_INVALIDARG;
    }
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.writeCalls;
    // Both failure points count every write.
    const HRESULT createFailure = state.keyCreateFailure.Take();
    // Both are taken before any return, so one write moves both countdowns by one step, whatever
    // it ends in.
    const HRESULT valueFailure = state.valueWriteFailure.Take();
    // The standing failure wins, then the key failure. Both return before the store is touched.
    if (FAILED(state.failWrites)) {
        return state.failWrites;
    }
    if (FAILED(createFailure)) {
        return createFailure;
    }
    try {
        std::vector<std::wstring> parts;
        if (!SplitPath(keyPath, &parts)) {
            return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
        }
        std::wstring path;
        Key* key = nullptr;
        for (const std::wstring& part : parts) {
            path += (path.empty() ? L"" : L"\\") + part;
            // Writing to a deep key also creates the keys above it, as the Windows registry does.
            // For "CLSID\{X}" the map gains "clsid" and then "clsid\{x}".
            key = &state.keys[Fold(path)];
            // An empty path marks a key that operator[] has just made. An existing key keeps its
            // first spelling.
            if (key->path.empty()) {
                key->path = path;
            }
        }
        // Comes after the loop on purpose: a failed value write leaves the keys in place without
        // the value, as when creating a key works and setting its value does not.
        if (FAILED(valueFailure)) {
            return valueFailure;
        }
        // A null name means the key's default value, which is kept under the empty name.
        const std::wstring name = valueName ? valueName : L"";
        auto& slot = key->values[Fold(name)];
        if (slot.first.empty()) {
            slot.first = name;
        }
        slot.second = value;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegistryDeleteTree(const WCHAR* keyPath)
{
    if (!keyPath) {
        return E_INVALIDARG;
    }
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.deleteCalls;
    const HRESULT deleteFailure = state.deleteFailure.Take();
    // Deletes obey the same standing failure as writes, and a failed delete removes nothing.
    if (FAILED(state.failWrites)) {
        return state.failWrites;
    }
    if (FAILED(deleteFailure)) {
        return deleteFailure;
    }
    try {
        const std::wstring folded = Fold(keyPath);
        // The added backslash limits the match to real subkeys. Deleting "clsid\a" takes
        // "clsid\a\b" but leaves "clsid\ab".
        const std::wstring below = folded + L"\\";
        for (auto it = state.keys.begin(); it != state.keys.end();) {
            if (it->first == folded || it->first.compare(0, below.size(), below) == 0) {
                // erase returns the next valid iterator, so the loop advances only in the other
                // branch. When nothing matches, the result is still S_OK.
                it = state.keys.erase(it);
            } else {
                ++it;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// fetch_add returns the earlier balance, so the first call gives S_OK and nested ones S_FALSE.
// Both are successes, and each needs its own ComUninitialize. The balance is shared by all
// threads.
HRESULT ComInitialize() { return g_comBalance.fetch_add(1) == 0 ? S_OK : S_FALSE; }

void ComUninitialize() { g_comBalance.fetch_sub(1); }

void ComFreeUnusedLibraries() {}

HRESULT CreateFilterMapper2(IFilterMapper2** ppMapper)
{
    return CreateMapper<FilterMapper2>(&MapperState::mapper2Available, ppMapper);
}

HRESULT CreateFilterMapper(IFilterMapper** ppMapper)
{
    return CreateMapper<FilterMapper1>(&MapperState::mapper1Available, ppMapper);
}

int GuidToString(REFGUID guid, WCHAR* text, int capacity)
{
    // Two braces, four dashes and 32 hex digits make the 38 characters. The result counts the
    // terminator as well, and 0 means that the buffer is null or too small.
    constexpr int kLength = 39;  // 38 characters and the terminator
    if (!text || capacity < kLength) {
        return 0;
    }
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    WCHAR* out = text;
    auto put = [&out](uint64_t value, int digits) {
        // Writes the highest digit first and keeps leading zeros: put(0x1A, 4) shifts by 12, 8, 4
        // and 0 and writes "001A".
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            *out++ = kHex[(value >> shift) & 0xF];
        }
    };
    *out++ = L'{';
    put(guid.Data1, 8);
    *out++ = L'-';
    put(guid.Data2, 4);
    *out++ = L'-';
    put(guid.Data3, 4);
    *out++ = L'-';
    // The first two bytes of Data4 form a group of their own, and the other six make up the last
    // one.
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *out++ = L'-';
    for (int i = 2; i < 8; ++i) {
        put(guid.Data4[i], 2);
    }
    *out++ = L'}';
    *out = L'\0';
    return kLength;
}

// Natively every C++ exception is of the module's own run time.
bool CallContained(void (*pfn)(void*), void* pArgs)
{
    pfn(pArgs);
    return true;
}

}  // namespace rt

// --- native_runtime.h -------------------------------------------------------------

namespace rt::native {

// Returns counters, armed failures, the registry, the module path and the mappers to their
// starting state. The counts of live task memory and live mapper objects stay, since they describe
// things that callers may still hold.
void ResetAll()
{
    NeverFailAllocation();
    g_taskFailCountdown.store(-1);
    g_allocationCalls.store(0);
    g_taskAllocCalls.store(0);
    // Called for its effect: it ends recording and drops the events gathered so far.
    StopAllocationLog();
    RegistryClear();
    RegistryFailWritesWith(S_OK);
    {
        // This scope must close before SetModulePath, which locks the same mutex. The mapper block
        // below is scoped for the same reason.
        RegistryState& state = Registry();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.writeCalls = 0;
        state.deleteCalls = 0;
        state.keyCreateFailure = FailurePoint{};
        state.valueWriteFailure = FailurePoint{};
        state.deleteFailure = FailurePoint{};
    }
    SetModulePath(kDefaultModulePath);
    MapperClear();
    MapperSetAvailable(true, true);
    MapperFailWith(S_OK);
    {
        MapperState& state = Mappers();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.createCalls = 0;
        state.calls = 0;
        state.createFailure = FailurePoint{};
        state.callFailure = FailurePoint{};
    }
    g_comBalance.store(0);
    MemoryAllocatorFailWith(S_OK);
}

// n is the number of calls that still succeed: 0 fails the next one, and a negative n disarms.
void FailAllocationAfter(long n) { g_failCountdown.store(n < 0 ? -1 : n); }

void FailTaskMemAllocAfter(long n) { g_taskFailCountdown.store(n < 0 ? -1 : n); }

// Clears the countdown and the chosen size, but not the task memory countdown.
void NeverFailAllocation()
{
    g_failCountdown.store(-1);
    g_sizeFailureArmed.store(false);
}

long AllocationCalls() { return g_allocationCalls.load(); }

void FailAllocationOfSize(size_t bytes)
{
    // The size is stored before the flag, so a thread that sees the flag set does not compare
    // against the size of an earlier arming.
    g_failingSize.store(bytes);
    g_sizeFailureArmed.store(true);
}

void StartAllocationLog()
{
    AllocationLog& log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.events.clear();
    log.recording.store(true);
}

std::vector<AllocationEvent> StopAllocationLog()
{
    AllocationLog& log = Log();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.recording.store(false);
    std::vector<AllocationEvent> events;
    // The swap hands the events over without copying them and leaves the log empty.
    events.swap(log.events);
    return events;
}

long TaskMemoryLive() { return g_taskMemoryLive.load(); }

long TaskMemAllocCalls() { return g_taskAllocCalls.load(); }

// Makes a deep copy: the format block is duplicated in task memory and pUnk gains a reference. The
// old contents of dest are overwritten without being released, so the caller must free them first.
HRESULT TaskMemCopyMediaTypeInto(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE& source)
{
    if (!dest) {
        return E_POINTER;
    }
    *dest = source;
    // Drops the pointer copied from the source, so that the two structures do not end up owning
    // the same block.
    dest->pbFormat = nullptr;
    if (source.pbFormat && source.cbFormat > 0) {
        dest->pbFormat = static_cast<BYTE*>(TaskMemAlloc(source.cbFormat));
        if (!dest->pbFormat) {
            // No reference on pUnk has been taken yet, so zeroing the structure loses nothing, and
            // the caller has nothing to release after a failure.
            std::memset(dest, 0, sizeof(*dest));
            return E_OUTOFMEMORY;
        }
        std::memcpy(dest->pbFormat, source.pbFormat, source.cbFormat);
    }
    if (dest->pUnk) {
        dest->pUnk->AddRef();
    }
    return S_OK;
}

AM_MEDIA_TYPE* TaskMemCopyMediaType(const AM_MEDIA_TYPE* source)
{
    if (!source) {
        return nullptr;
    }
    auto* copy = static_cast<AM_MEDIA_TYPE*>(TaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (copy && FAILED(TaskMemCopyMediaTypeInto(copy, *source))) {
        // Only the structure itself is left to free, because a failed copy holds no format block
        // and no reference.
        TaskMemFree(copy);
        copy = nullptr;
    }
    return copy;
}

void TaskMemFreeMediaTypeContents(AM_MEDIA_TYPE* mt)
{
    if (!mt) {
        return;
    }
    TaskMemFree(mt->pbFormat);
    // The owning fields are cleared after release, so a second call on the same structure does
    // nothing more.
    mt->pbFormat = nullptr;
    mt->cbFormat = 0;
    if (mt->pUnk) {
        mt->pUnk->Release();
        mt->pUnk = nullptr;
    }
}

void TaskMemDeleteMediaType(AM_MEDIA_TYPE* mt)
{
    if (mt) {
        // The contents go first, since the pointers to them are stored in the structure.
        TaskMemFreeMediaTypeContents(mt);
        TaskMemFree(mt);
    }
}

bool RegistryKeyExists(const std::wstring& path)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.keys.count(Fold(path)) != 0;
}

// False means that the key or the value is missing, and out is then left as it was. A null out
// just tests for the value.
bool RegistryGetString(const std::wstring& path, const std::wstring& name, std::wstring* out)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto key = state.keys.find(Fold(path));
    if (key == state.keys.end()) {
        return false;
    }
    const auto value = key->second.values.find(Fold(name));
    if (value == key->second.values.end()) {
        return false;
    }
    if (out) {
        *out = value->second.second;
    }
    return true;
}

std::vector<std::wstring> RegistryKeys()
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<std::wstring> paths;
    // The map is ordered by folded path, so a parent comes before its subkeys. The names returned
    // keep the spelling used at creation.
    for (const auto& entry : state.keys) {
        paths.push_back(entry.second.path);
    }
    return paths;
}

void RegistryClear()
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the keys go. Call counts, armed failures and the module path stay.
    state.keys.clear();
}

void RegistryFailWritesWith(HRESULT hr)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failWrites = hr;
}

long RegistryWriteCalls()
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.writeCalls;
}

// The chosen write fails before any of its keys are made. The error is stored as an HRESULT: Win32
// error 5 becomes 0x80070005.
void RegistryFailKeyCreateAfter(long n, LONG win32Error)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.keyCreateFailure.Arm(n, HRESULT_FROM_WIN32(win32Error));
}

// Counts the same writes as the key failure, but when it fires the keys have already been created.
void RegistryFailValueWriteAfter(long n, LONG win32Error)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.valueWriteFailure.Arm(n, HRESULT_FROM_WIN32(win32Error));
}

long RegistryDeleteCalls()
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.deleteCalls;
}

void RegistryFailDeleteAfter(long n, LONG win32Error)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.deleteFailure.Arm(n, HRESULT_FROM_WIN32(win32Error));
}

void SetModulePath(const std::wstring& path)
{
    RegistryState& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.modulePath = path;
}

long ComInitBalance() { return g_comBalance.load(); }

std::vector<MapperEntry> MapperEntries()
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    // The copy is made before the lock is released, so the caller's list does not change with
    // later registrations.
    return Mappers().entries;
}

void MapperClear()
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    Mappers().entries.clear();
}

void MapperSetAvailable(bool mapper2, bool mapper1)
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    Mappers().mapper2Available = mapper2;
    Mappers().mapper1Available = mapper1;
}

void MapperFailWith(HRESULT hr)
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    Mappers().failure = hr;
}

long MapperObjectsLive() { return g_mapperObjectsLive.load(); }

long MapperCreateCalls()
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    return Mappers().createCalls;
}

// Both mapper kinds draw on this one countdown. With n = 0 a caller that tries IFilterMapper2
// first fails there and can still get IFilterMapper.
void MapperFailCreateAfter(long n, HRESULT hr)
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    Mappers().createFailure.Arm(n, hr);
}

long MapperCalls()
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    return Mappers().calls;
}

// Registrations and removals count alike. For a caller that unregisters and then registers, n = 0
// hits the removal and n = 1 the registration.
void MapperFailCallAfter(long n, HRESULT hr)
{
    std::lock_guard<std::mutex> lock(Mappers().mutex);
    Mappers().callFailure.Arm(n, hr);
}

void MemoryAllocatorFailWith(HRESULT hr) { g_allocatorFailure.store(hr); }

}  // namespace rt::native
