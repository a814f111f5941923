// A pin's figures since its latest connection. Each is written by one thread
// at a time, the streaming thread under the pin's receive lock, except the
// ends of stream and the callback exceptions, which any thread may add to;
// readers on any thread see each figure whole, with no lock.
#pragma once

#include "platform/dshow.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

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

// A 64-bit figure with one writer, read whole from any thread. A 64-bit
// build stores it as it is; a 32-bit build stores its two halves under a
// sequence number, since a 64-bit atomic there takes the floating-point
// unit and a round trip through memory.
class CWideCounter {
public:
    void Add(ULONGLONG n) { Store(Load() + n); }
    void Store(ULONGLONG value)
    {
#if UINTPTR_MAX > 0xFFFFFFFFu
        m_value.store(value, std::memory_order_relaxed);
#else
        const ULONG sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_low.store(static_cast<ULONG>(value), std::memory_order_relaxed);
        m_high.store(static_cast<ULONG>(value >> 32), std::memory_order_relaxed);
        m_sequence.store(sequence + 2, std::memory_order_release);
#endif
    }
    ULONGLONG Load() const
    {
#if UINTPTR_MAX > 0xFFFFFFFFu
        return m_value.load(std::memory_order_relaxed);
#else
        for (;;) {
            const ULONG before = m_sequence.load(std::memory_order_acquire);
            const ULONG low = m_low.load(std::memory_order_relaxed);
            const ULONG high = m_high.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) {
                return (static_cast<ULONGLONG>(high) << 32) | low;
            }
        }
#endif
    }

private:
#if UINTPTR_MAX > 0xFFFFFFFFu
    std::atomic<ULONGLONG> m_value{0};
#else
    std::atomic<ULONG> m_sequence{0};
    std::atomic<ULONG> m_low{0};
    std::atomic<ULONG> m_high{0};
#endif
};

class CPinCounters {
public:
    // Under the receive lock: one sample's answer, and whether its data
    // reached a unit (or one being assembled).
    void CountSample(HRESULT hr, bool bUsed)
    {
        Add(m_samplesReceived, 1);
        if (FAILED(hr)) {
            Add(m_samplesRefused, 1);
            m_lastError.store(hr, std::memory_order_relaxed);
        } else if (!bUsed) {
            Add(m_samplesDropped, 1);
        }
    }
    void CountUnit(LONG length)
    {
        Add(m_unitsDelivered, 1);
        Add(m_bytesDelivered, static_cast<ULONGLONG>(length));
    }
    void CountLate() { Add(m_unitsLate, 1); }
    // From any thread.
    void CountEndOfStream() { m_endOfStreams.fetch_add(1, std::memory_order_relaxed); }
    void CountCallbackException() { m_callbackExceptions.fetch_add(1, std::memory_order_relaxed); }

    // The data units delivered since the connection.
    ULONGLONG UnitsDelivered() const { return m_unitsDelivered.Load(); }

    // While no Receive is in progress: at a new connection.
    void Reset();
    PinFigures Read() const;

private:
    // One writer: no locked instruction.
    static void Add(CWideCounter& counter, ULONGLONG n) { counter.Add(n); }

    CWideCounter m_samplesReceived;
    CWideCounter m_unitsDelivered;
    CWideCounter m_bytesDelivered;
    CWideCounter m_samplesRefused;
    CWideCounter m_samplesDropped;
    CWideCounter m_unitsLate;
    std::atomic<ULONGLONG> m_endOfStreams{0};
    std::atomic<ULONGLONG> m_callbackExceptions{0};
    std::atomic<HRESULT> m_lastError{S_OK};
};

inline void CPinCounters::Reset()
{
    for (CWideCounter* p : {&m_samplesReceived, &m_unitsDelivered, &m_bytesDelivered, &m_samplesRefused,
                            &m_samplesDropped, &m_unitsLate}) {
        p->Store(0);
    }
    m_endOfStreams.store(0, std::memory_order_relaxed);
    m_callbackExceptions.store(0, std::memory_order_relaxed);
    m_lastError.store(S_OK, std::memory_order_relaxed);
}

inline PinFigures CPinCounters::Read() const
{
    PinFigures f;
    f.samplesReceived = m_samplesReceived.Load();
    f.unitsDelivered = m_unitsDelivered.Load();
    f.bytesDelivered = m_bytesDelivered.Load();
    f.samplesRefused = m_samplesRefused.Load();
    f.samplesDropped = m_samplesDropped.Load();
    f.unitsLate = m_unitsLate.Load();
    f.endOfStreams = m_endOfStreams.load(std::memory_order_relaxed);
    f.callbackExceptions = m_callbackExceptions.load(std::memory_order_relaxed);
    f.lastError = m_lastError.load(std::memory_order_relaxed);
    return f;
}
