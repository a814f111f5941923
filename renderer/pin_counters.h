// A pin's figures since its latest connection, which readers on any thread
// see each whole, with no lock.
//
// The pin keeps running totals, which only grow, and the totals as they
// stood at its latest connection (the origin); a figure is the difference.
// The totals of the samples have one writer, the streaming thread under the
// pin's receive lock, which counts each sample once, as one write; the ends
// of stream and the callback exceptions may come from any thread. The origin
// is written by the connecting thread, so a connection never writes what a
// sample refused meanwhile writes.
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <cstdint>

struct PinFigures {
    ULONGLONG samplesReceived = 0;
    ULONGLONG unitsDelivered = 0;
    ULONGLONG bytesDelivered = 0;
    ULONGLONG samplesRefused = 0;
    ULONGLONG samplesDropped = 0;
    ULONGLONG unitsLate = 0;
    ULONGLONG endOfStreams = 0;
    ULONGLONG callbackExceptions = 0;
    HRESULT lastError = S_OK;
};

// Totals with one writer, read whole from any thread. A 64-bit build stores
// each as it is; a 32-bit build stores their halves under one sequence
// number, since a 64-bit atomic there takes the floating-point unit and a
// round trip through memory.
class CSampleTotals {
public:
    // kLastError holds a failure, not a total; it is read after kRefused.
    enum Field { kReceived, kUnits, kBytes, kRefused, kDropped, kLate, kLastError, kFields };

    struct Values {
        ULONGLONG v[kFields] = {};
    };

    // The writer's own view, without the sequence.
    ULONGLONG Own(Field f) const
    {
#if UINTPTR_MAX > 0xFFFFFFFFu
        return m_value[f].load(std::memory_order_relaxed);
#else
        return (static_cast<ULONGLONG>(m_high[f].load(std::memory_order_relaxed)) << 32) |
               m_low[f].load(std::memory_order_relaxed);
#endif
    }

    // One write: the fields it adds to, between the sequence's two steps.
    class CWrite {
    public:
        explicit CWrite(CSampleTotals* pTotals) : m_pTotals(pTotals)
        {
#if UINTPTR_MAX <= 0xFFFFFFFFu
            m_sequence = pTotals->m_sequence.load(std::memory_order_relaxed);
            pTotals->m_sequence.store(m_sequence + 1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
#endif
        }
        ~CWrite()
        {
#if UINTPTR_MAX <= 0xFFFFFFFFu
            m_pTotals->m_sequence.store(m_sequence + 2, std::memory_order_release);
#endif
        }
        CWrite(const CWrite&) = delete;
        CWrite& operator=(const CWrite&) = delete;

        void Add(Field f, ULONGLONG n) { m_pTotals->Add(f, n); }
        void Set(Field f, ULONGLONG value) { m_pTotals->Set(f, value); }

    private:
        CSampleTotals* m_pTotals;
#if UINTPTR_MAX <= 0xFFFFFFFFu
        ULONG m_sequence = 0;
#endif
    };

    Values Load() const
    {
        Values values;
#if UINTPTR_MAX > 0xFFFFFFFFu
        for (int f = 0; f < kFields; ++f) {
            values.v[f] = m_value[f].load(std::memory_order_relaxed);
        }
#else
        for (;;) {
            const ULONG before = m_sequence.load(std::memory_order_acquire);
            for (int f = 0; f < kFields; ++f) {
                values.v[f] = Own(static_cast<Field>(f));
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) {
                break;
            }
        }
#endif
        return values;
    }

    void Store(const Values& values)
    {
        CWrite write(this);
        for (int f = 0; f < kFields; ++f) {
            write.Set(static_cast<Field>(f), values.v[f]);
        }
    }

private:
    // The high half only when the low one carries.
    void Add(Field f, ULONGLONG n)
    {
#if UINTPTR_MAX > 0xFFFFFFFFu
        Set(f, Own(f) + n);
#else
        if (n > 0xFFFFFFFFu) {
            Set(f, Own(f) + n);
            return;
        }
        const ULONG low = m_low[f].load(std::memory_order_relaxed) + static_cast<ULONG>(n);
        m_low[f].store(low, std::memory_order_relaxed);
        if (low < static_cast<ULONG>(n)) {
            m_high[f].store(m_high[f].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
#endif
    }

    void Set(Field f, ULONGLONG value)
    {
#if UINTPTR_MAX > 0xFFFFFFFFu
        m_value[f].store(value, std::memory_order_relaxed);
#else
        m_low[f].store(static_cast<ULONG>(value), std::memory_order_relaxed);
        m_high[f].store(static_cast<ULONG>(value >> 32), std::memory_order_relaxed);
#endif
    }

#if UINTPTR_MAX > 0xFFFFFFFFu
    std::atomic<ULONGLONG> m_value[kFields] = {};
#else
    std::atomic<ULONG> m_sequence{0};
    std::atomic<ULONG> m_low[kFields] = {};
    std::atomic<ULONG> m_high[kFields] = {};
#endif
};

class CPinCounters {
public:
    // Under the receive lock, once per sample: its answer, whether its data
    // reached a unit (or one being assembled), and the units it delivered.
    void CountSample(HRESULT hr, bool bUsed, ULONG units, ULONGLONG bytes, ULONG late)
    {
        CSampleTotals::CWrite write(&m_totals);
        write.Add(CSampleTotals::kReceived, 1);
        if (FAILED(hr)) {
            // The failure before the count: a reader that sees the count sees it.
            write.Set(CSampleTotals::kLastError, static_cast<ULONG>(hr));
            write.Add(CSampleTotals::kRefused, 1);
        } else if (!bUsed) {
            write.Add(CSampleTotals::kDropped, 1);
        }
        if (units) {
            write.Add(CSampleTotals::kUnits, units);
            write.Add(CSampleTotals::kBytes, bytes);
        }
        if (late) {
            write.Add(CSampleTotals::kLate, late);
        }
    }
    // From any thread.
    void CountEndOfStream() { m_endOfStreams.fetch_add(1, std::memory_order_relaxed); }
    void CountCallbackException() { m_callbackExceptions.fetch_add(1, std::memory_order_relaxed); }

    // On the streaming thread: the data units counted since the connection.
    ULONGLONG OwnUnitsDelivered() const
    {
        return m_totals.Own(CSampleTotals::kUnits) - m_origin.Load().v[CSampleTotals::kUnits];
    }
    // From any thread.
    ULONGLONG UnitsDelivered() const
    {
        const ULONGLONG origin = m_origin.Load().v[CSampleTotals::kUnits];
        return m_totals.Load().v[CSampleTotals::kUnits] - origin;
    }

    // Where the figures count from. On the connecting thread, with no
    // admitted Receive in progress: StartAgain at a connection, ReturnTo
    // when it is refused.
    struct Origin {
        CSampleTotals::Values samples;
        ULONGLONG endOfStreams = 0;
        ULONGLONG callbackExceptions = 0;
    };
    Origin CurrentOrigin() const;
    void StartAgain();
    void ReturnTo(const Origin& origin);

    PinFigures Read() const;

private:
    CSampleTotals m_totals;
    std::atomic<ULONGLONG> m_endOfStreams{0};
    std::atomic<ULONGLONG> m_callbackExceptions{0};

    CSampleTotals m_origin;
    std::atomic<ULONGLONG> m_endOfStreamsOrigin{0};
    std::atomic<ULONGLONG> m_callbackExceptionsOrigin{0};
};

inline CPinCounters::Origin CPinCounters::CurrentOrigin() const
{
    Origin origin;
    origin.samples = m_origin.Load();
    origin.endOfStreams = m_endOfStreamsOrigin.load(std::memory_order_relaxed);
    origin.callbackExceptions = m_callbackExceptionsOrigin.load(std::memory_order_relaxed);
    return origin;
}

inline void CPinCounters::StartAgain()
{
    m_origin.Store(m_totals.Load());
    m_endOfStreamsOrigin.store(m_endOfStreams.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_callbackExceptionsOrigin.store(m_callbackExceptions.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

inline void CPinCounters::ReturnTo(const Origin& origin)
{
    m_origin.Store(origin.samples);
    m_endOfStreamsOrigin.store(origin.endOfStreams, std::memory_order_relaxed);
    m_callbackExceptionsOrigin.store(origin.callbackExceptions, std::memory_order_relaxed);
}

// The origin first: the totals read after it are never below it.
inline PinFigures CPinCounters::Read() const
{
    const CSampleTotals::Values origin = m_origin.Load();
    const ULONGLONG endsOrigin = m_endOfStreamsOrigin.load(std::memory_order_relaxed);
    const ULONGLONG exceptionsOrigin = m_callbackExceptionsOrigin.load(std::memory_order_relaxed);
    const CSampleTotals::Values totals = m_totals.Load();
    auto since = [&](CSampleTotals::Field f) { return totals.v[f] - origin.v[f]; };
    PinFigures f;
    f.samplesReceived = since(CSampleTotals::kReceived);
    f.unitsDelivered = since(CSampleTotals::kUnits);
    f.bytesDelivered = since(CSampleTotals::kBytes);
    f.samplesRefused = since(CSampleTotals::kRefused);
    f.samplesDropped = since(CSampleTotals::kDropped);
    f.unitsLate = since(CSampleTotals::kLate);
    f.endOfStreams = m_endOfStreams.load(std::memory_order_relaxed) - endsOrigin;
    f.callbackExceptions = m_callbackExceptions.load(std::memory_order_relaxed) - exceptionsOrigin;
    // The last failure, if one came since the origin.
    f.lastError =
        f.samplesRefused ? static_cast<HRESULT>(static_cast<ULONG>(totals.v[CSampleTotals::kLastError])) : S_OK;
    return f;
}
