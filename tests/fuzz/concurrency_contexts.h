// The concurrency fuzzer's sample-callback contexts, and its oracle over
// their use: no sample callback runs with a context whose registration was
// replaced by a Set...Callback call of the registration thread that has
// returned.
//
// Every context is a heap object with a canary. Once such a call returns,
// the registration thread poisons the old context: its canary is set to a
// dead value, and the registry frees it a few replacements later (so that
// the address sanitizer sees any later use). Setters called from inside a
// callback may return early by the contract; the contexts they replace are
// only retired, and are freed with the rest after the input. A callback also
// fails on a context the harness never registered, or on one registered for
// another pin.
//
//   concurrency::ContextRegistry contexts;
//   concurrency::Context* c = contexts.New(f, p, program, length);  // then registered
//   contexts.Check(f, p, c, "on entry");  // in each callback
//   contexts.Poison(c);                   // the setter that replaced it returned
//   contexts.FreeAll();                   // after the input
//
// The unit callbacks' contexts (UnitContextRegistry, below) have an oracle
// of their own: each is released at most once, never while or before a
// unit callback uses it, and, once the filters are destroyed, every one
// registered with a release has been released exactly once.
#pragma once

#include "tarvelin.h"
#include "tests/fuzz/fuzz_support.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace concurrency {

// The filter's pins, by index.
constexpr int kPins = 3;
constexpr int kCapture = 0;
constexpr int kPreview = 1;

inline const wchar_t* PinName(int p)
{
    static const wchar_t* const kNames[kPins] = {TARVELIN_PIN_CAPTURE, TARVELIN_PIN_PREVIEW, TARVELIN_PIN_RECV};
    return kNames[p];
}

constexpr size_t kQuarantine = 4;  // poisoned contexts kept before the oldest is freed

constexpr uint64_t kAlive = 0xC0DEFEEDC0DEFEEDull;
constexpr uint64_t kDead = 0xDEADBEEFDEADBEEFull;

// One registration's context: the filter and pin it was registered for, and
// the actions its callback takes (the fuzzer's driver reads them).
struct Context {
    std::atomic<uint64_t> canary{kAlive};
    int filter = 0;
    int pin = 0;
    unsigned serial = 0;
    uint8_t program[3] = {};
    int programLength = 0;
    std::atomic<int> acted{0};
};

// kRegistered: in force or being replaced; kRetired: replaced by a setter
// called inside a callback (may still be in use); kPoisoned: replaced by the
// registration thread's setter, which has returned.
enum class Standing { kRegistered, kRetired, kPoisoned };

// Every context made for the input, with its standing; safe from any thread.
class ContextRegistry {
public:
    // A fresh context for filter f's pin p, with the first `length` actions
    // of `program` (none when length is 0 or less).
    Context* New(int f, int p, const uint8_t* program, int length)
    {
        auto* c = new Context;
        c->filter = f;
        c->pin = p;
        c->programLength = length > 0 ? length : 0;
        for (int i = 0; i < c->programLength; ++i) {
            c->program[i] = program[i];
        }
        std::lock_guard<std::mutex> lock(m_lock);
        c->serial = ++m_serial;
        m_known[c] = Standing::kRegistered;
        return c;
    }

    // A setter called inside a callback replaced c: it may still be in use.
    void Retire(Context* c)
    {
        if (!c) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_known[c] = Standing::kRetired;
    }

    // The setter that replaced c has returned on the registration thread: no
    // callback may use c any more.
    void Poison(Context* c)
    {
        if (!c) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_known[c] = Standing::kPoisoned;
        c->canary.store(kDead);
        m_quarantine.push_back(c);
        if (m_quarantine.size() > kQuarantine) {
            Context* oldest = m_quarantine.front();
            m_quarantine.pop_front();
            m_known.erase(oldest);
            delete oldest;
        }
    }

    // The oracle, for a callback of filter f's pin p with context c.
    void Check(int f, int p, Context* c, const char* when)
    {
        Standing standing = Standing::kRegistered;
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const auto it = m_known.find(c);
            if (it != m_known.end()) {
                known = true;
                standing = it->second;
            }
        }
        FUZZ_CHECK(known,
                   "filter %d %ls: a callback %s with context %p, which was never registered, or was replaced by the "
                   "registration thread and freed",
                   f, PinName(p), when, static_cast<void*>(c));
        FUZZ_CHECK(standing != Standing::kPoisoned && c->canary.load() == kAlive,
                   "filter %d %ls: a callback %s with context %u, whose registration the registration thread's "
                   "Set...Callback replaced and returned from",
                   f, PinName(p), when, c->serial);
        FUZZ_CHECK(c->filter == f && c->pin == p,
                   "filter %d %ls: a callback %s with context %u, registered for filter %d %ls", f, PinName(p), when,
                   c->serial, c->filter, PinName(c->pin));
    }

    // Once no callback can run any more: frees every context left.
    void FreeAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& entry : m_known) {
            delete entry.first;
        }
        m_known.clear();
        m_quarantine.clear();
    }

private:
    std::mutex m_lock;  // guards what follows
    std::unordered_map<Context*, Standing> m_known;
    std::deque<Context*> m_quarantine;
    unsigned m_serial = 0;
};

// One unit registration's context (ITarvelin2::SetUnitCallback): the filter
// and pin it was registered for, whether it was registered with a release,
// the action its callback takes, and what happened to it. Once released it
// is poisoned and, a few releases later, freed: a unit callback after the
// release, or a second release, is caught by the canary or by the address
// sanitizer.
struct UnitContext {
    std::atomic<uint64_t> canary{kAlive};
    int filter = 0;
    int pin = 0;
    unsigned serial = 0;
    bool releasable = false;
    uint8_t action = 0;
    std::atomic<int> acted{0};
    std::atomic<int> releases{0};
    std::atomic<int> inside{0};  // unit callbacks running with it now
};

// Every unit context made for the input; safe from any thread.
//
//   concurrency::UnitContextRegistry units;
//   concurrency::UnitContext* u = units.New(f, p, true, action);  // then registered
//   units.Enter(f, p, u); ... units.Leave(u);                    // in each unit callback
//   units.Released(u);                                           // in the release callback
//   units.CheckAllReleased();                                    // once the filters are gone
//   units.FreeAll();
class UnitContextRegistry {
public:
    UnitContext* New(int f, int p, bool releasable, uint8_t action)
    {
        auto* u = new UnitContext;
        u->filter = f;
        u->pin = p;
        u->releasable = releasable;
        u->action = action;
        std::lock_guard<std::mutex> lock(m_lock);
        u->serial = ++m_serial;
        m_known.emplace(u, true);
        return u;
    }

    // A unit callback of filter f's pin p begins with context u.
    void Enter(int f, int p, UnitContext* u)
    {
        CheckUsable(f, p, u, "on entry");
        u->inside.fetch_add(1);
    }

    // That callback returns.
    void Leave(int f, int p, UnitContext* u)
    {
        CheckUsable(f, p, u, "before it returns");
        u->inside.fetch_sub(1);
    }

    // The release callback with context u: once, only for a registration
    // made with a release, and only once no unit callback runs with it.
    void Released(UnitContext* u)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        FUZZ_CHECK(m_known.count(u) != 0,
                   "a release with context %p, which was never registered, or was released and freed",
                   static_cast<void*>(u));
        FUZZ_CHECK(u->canary.load() == kAlive, "unit context %u released a second time", u->serial);
        FUZZ_CHECK(u->releasable, "unit context %u, registered without a release, was released", u->serial);
        const int before = u->releases.fetch_add(1);
        FUZZ_CHECK(before == 0, "unit context %u released %d times", u->serial, before + 1);
        FUZZ_CHECK(u->inside.load() == 0, "unit context %u released while %d of its unit callbacks ran", u->serial,
                   u->inside.load());
        u->canary.store(kDead);
        m_quarantine.push_back(u);
        if (m_quarantine.size() > kQuarantine) {
            UnitContext* oldest = m_quarantine.front();
            m_quarantine.pop_front();
            m_known.erase(oldest);
            delete oldest;
        }
    }

    // Once every filter is destroyed: each registration made with a release
    // was released exactly once (those freed already were, when released).
    void CheckAllReleased()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_known) {
            const UnitContext* u = entry.first;
            FUZZ_CHECK(u->releases.load() == (u->releasable ? 1 : 0),
                       "unit context %u of filter %d pin %d (%s a release) released %d times once the filters were "
                       "destroyed",
                       u->serial, u->filter, u->pin, u->releasable ? "with" : "without", u->releases.load());
        }
    }

    void FreeAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& entry : m_known) {
            delete entry.first;
        }
        m_known.clear();
        m_quarantine.clear();
    }

private:
    void CheckUsable(int f, int p, UnitContext* u, const char* when)
    {
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            known = m_known.count(u) != 0;
        }
        FUZZ_CHECK(known,
                   "filter %d %ls: a unit callback %s with context %p, which was never registered, or was released "
                   "and freed",
                   f, PinName(p), when, static_cast<void*>(u));
        FUZZ_CHECK(u->canary.load() == kAlive && u->releases.load() == 0,
                   "filter %d %ls: a unit callback %s with context %u, whose registration was released", f, PinName(p),
                   when, u->serial);
        FUZZ_CHECK(u->filter == f && u->pin == p,
                   "filter %d %ls: a unit callback %s with context %u, registered for filter %d %ls", f, PinName(p),
                   when, u->serial, u->filter, PinName(u->pin));
    }

    std::mutex m_lock;  // guards what follows
    std::unordered_map<UnitContext*, bool> m_known;
    std::deque<UnitContext*> m_quarantine;
    unsigned m_serial = 0;
};

}  // namespace concurrency
