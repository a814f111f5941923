// A pin's figures since its latest connection. Each is written by one thread
// at a time, the streaming thread under the pin's receive lock, except the
// ends of stream and the callback exceptions, which any thread may add to;
// readers on any thread see each figure whole, with no lock.
#pragma once

#include "platform/dshow.h"

#include <atomic>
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
    ULONGLONG UnitsDelivered() const { return m_unitsDelivered.load(std::memory_order_relaxed); }

    // While no Receive is in progress: at a new connection.
    void Reset();
    PinFigures Read() const;

private:
    // One writer: a load and a store, no locked instruction.
    static void Add(std::atomic<ULONGLONG>& counter, ULONGLONG n)
    {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

    std::atomic<ULONGLONG> m_samplesReceived{0};
    std::atomic<ULONGLONG> m_unitsDelivered{0};
    std::atomic<ULONGLONG> m_bytesDelivered{0};
    std::atomic<ULONGLONG> m_samplesRefused{0};
    std::atomic<ULONGLONG> m_samplesDropped{0};
    std::atomic<ULONGLONG> m_unitsLate{0};
    std::atomic<ULONGLONG> m_endOfStreams{0};
    std::atomic<ULONGLONG> m_callbackExceptions{0};
    std::atomic<HRESULT> m_lastError{S_OK};
};

inline void CPinCounters::Reset()
{
    for (std::atomic<ULONGLONG>* p : {&m_samplesReceived, &m_unitsDelivered, &m_bytesDelivered, &m_samplesRefused,
                                      &m_samplesDropped, &m_unitsLate, &m_endOfStreams, &m_callbackExceptions}) {
        p->store(0, std::memory_order_relaxed);
    }
    m_lastError.store(S_OK, std::memory_order_relaxed);
}

inline PinFigures CPinCounters::Read() const
{
    PinFigures f;
    f.samplesReceived = m_samplesReceived.load(std::memory_order_relaxed);
    f.unitsDelivered = m_unitsDelivered.load(std::memory_order_relaxed);
    f.bytesDelivered = m_bytesDelivered.load(std::memory_order_relaxed);
    f.samplesRefused = m_samplesRefused.load(std::memory_order_relaxed);
    f.samplesDropped = m_samplesDropped.load(std::memory_order_relaxed);
    f.unitsLate = m_unitsLate.load(std::memory_order_relaxed);
    f.endOfStreams = m_endOfStreams.load(std::memory_order_relaxed);
    f.callbackExceptions = m_callbackExceptions.load(std::memory_order_relaxed);
    f.lastError = m_lastError.load(std::memory_order_relaxed);
    return f;
}
