// ITarvelin2 on the pins: unit records, the unit callback with its release,
// the statistics, the copy of the latest unit and delivery paced by a clock.
#include "tests/pins/pin_fixture.h"
#include "pins/unit_description.h"
#include "tests/pins/waits.h"
#include "tests/support/test_clock.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace pintest {
namespace {

using testsupport::NoFormat;
using testsupport::TestClock;
using testsupport::TestSample;
using testsupport::VideoInfo;

// A record as a unit callback saw it, with a copy of its bytes and the
// thread it came on.
struct SeenUnit {
    TarvelinUnit unit;
    std::vector<BYTE> bytes;
    std::thread::id thread;
};

// Records every unit record, and the order of the sample and unit callbacks.
class UnitRecorder {
public:
    static void Unit(void* context, const TarvelinUnit* unit)
    {
        auto* self = static_cast<UnitRecorder*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        SeenUnit seen{*unit, {}, std::this_thread::get_id()};
        if (unit->data) {
            seen.bytes.assign(unit->data, unit->data + unit->length);
        }
        self->m_units.push_back(seen);
        self->m_order.push_back('U');
        self->m_changed.notify_all();
    }
    static void Sample(void* context, BYTE*, LONG)
    {
        auto* self = static_cast<UnitRecorder*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_order.push_back('S');
    }
    std::vector<SeenUnit> Units()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_units;
    }
    std::string Order()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }
    bool WaitForUnits(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadlock, [&] { return m_units.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SeenUnit> m_units;
    std::string m_order;
};

// A context whose release is counted, with the thread it came on.
struct ReleaseCounter {
    static void Release(void* context)
    {
        auto* self = static_cast<ReleaseCounter*>(context);
        self->thread = std::this_thread::get_id();
        self->releases.fetch_add(1);
    }
    std::atomic<int> releases{0};
    std::thread::id thread;
};

// A unit callback held inside its delivery until released, counting its
// releases; the release checks that no delivery is still inside.
class HeldUnit {
public:
    static void Unit(void* context, const TarvelinUnit*)
    {
        auto* self = static_cast<HeldUnit*>(context);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        ++self->m_inside;
        self->m_entered = true;
        self->m_changed.notify_all();
        self->m_changed.wait(lock, [self] { return self->m_let_go; });
        --self->m_inside;
    }
    static void Release(void* context)
    {
        auto* self = static_cast<HeldUnit*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_releasedInside = self->m_inside;
        self->m_releaseThread = std::this_thread::get_id();
        ++self->m_releases;
    }
    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, kDeadlock, [this] { return m_entered; }));
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_let_go = true;
        m_changed.notify_all();
    }
    int Releases()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_releases;
    }
    int ReleasedWhileInside()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_releasedInside;
    }
    std::thread::id ReleaseThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_releaseThread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_entered = false;
    bool m_let_go = false;
    int m_releases = 0;
    int m_releasedInside = -1;
    std::thread::id m_releaseThread;
};

// A quality sink that records the messages a pin sends it.
class QualitySink final : public IQualityControl {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IQualityControl)) {
            *ppv = static_cast<IQualityControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality q) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(q);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl*) override { return S_OK; }
    std::vector<Quality> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::atomic<ULONG> m_refs{0};
    std::mutex m_mutex;
    std::vector<Quality> m_messages;
};

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr LONG kI420Bytes = kWidth * kHeight * 3 / 2;

class UnitInterfaceTest : public PinFixture {
protected:
    void SetUp() override
    {
        PinFixture::SetUp();
        ASSERT_EQ(m_pFilter->NonDelegatingQueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(&m_pUnits)), S_OK);
        m_pUnits->Release();
    }

    // A sample with the given times (null: none set) and flags.
    static void Stamp(TestSample* sample, const REFERENCE_TIME* start, const REFERENCE_TIME* stop, bool sync = false,
                      bool discontinuity = false)
    {
        if (start) {
            REFERENCE_TIME s = *start;
            REFERENCE_TIME e = stop ? *stop : 0;
            sample->SetTime(&s, stop ? &e : nullptr);
        }
        sample->SetSyncPoint(sync ? TRUE : FALSE);
        sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    }

    HRESULT DeliverTimed(PinIndex pin, size_t bytes, REFERENCE_TIME start, unsigned seed = 0)
    {
        TestSample sample(Pattern(bytes, seed));
        REFERENCE_TIME stop = start + 333333;
        Stamp(&sample, &start, &stop);
        return Deliver(pin, &sample);
    }

    TarvelinPinStatistics Statistics(ULONG pin)
    {
        TarvelinPinStatistics stats = {};
        stats.cbSize = sizeof(stats);
        EXPECT_EQ(m_pUnits->GetPinStatistics(pin, &stats), S_OK);
        return stats;
    }

    ITarvelin2* m_pUnits = nullptr;
};

TEST_F(UnitInterfaceTest, RecordsCarryTheSamplesTimesAndFlagsAndCountTheUnits)
{
    UnitRecorder recorder;
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, UnitRecorder::Unit, &recorder, nullptr), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, kWidth, kHeight)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const REFERENCE_TIME t1 = 400000, t2 = 733333;
    struct Case {
        const REFERENCE_TIME* start;
        const REFERENCE_TIME* stop;
        bool sync, discontinuity;
        ULONG flags;
    } cases[] = {
        {&t1, &t2, true, false,
         TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT | TARVELIN_FORMAT_CHANGED},
        {&t2, nullptr, false, true, TARVELIN_TIME_VALID | TARVELIN_DISCONTINUITY},
        {nullptr, nullptr, false, false, 0},
        {&t1, &t2, true, true,
         TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT | TARVELIN_DISCONTINUITY},
    };
    for (const Case& c : cases) {
        TestSample sample(Pattern(kI420Bytes, 3));
        Stamp(&sample, c.start, c.stop, c.sync, c.discontinuity);
        ASSERT_EQ(Deliver(kRecv, &sample), S_OK);
    }
    const auto units = recorder.Units();
    ASSERT_EQ(units.size(), std::size(cases));
    for (size_t i = 0; i < units.size(); ++i) {
        const TarvelinUnit& u = units[i].unit;
        SCOPED_TRACE(i);
        EXPECT_EQ(u.cbSize, sizeof(TarvelinUnit));
        EXPECT_EQ(u.pin, static_cast<ULONG>(TARVELIN_RECV));
        EXPECT_EQ(u.kind, static_cast<ULONG>(TARVELIN_UNIT_SAMPLE));
        EXPECT_EQ(u.flags, cases[i].flags);
        EXPECT_EQ(u.sequence, i);
        EXPECT_EQ(u.start, cases[i].start ? *cases[i].start : 0);
        EXPECT_EQ(u.stop, cases[i].stop ? *cases[i].stop : 0);
        EXPECT_TRUE(IsEqualGUID(u.subtype, MEDIASUBTYPE_I420));
        EXPECT_EQ(u.length, kI420Bytes);
        EXPECT_EQ(units[i].bytes, Pattern(kI420Bytes, 3));
    }
}

// The format as each pin hands its units on: converted subtypes, positive
// heights, the first plane's row bytes.
TEST_F(UnitInterfaceTest, RecordsDescribeTheFormatAsDelivered)
{
    struct Case {
        PinIndex pin;
        const GUID* connected;
        LONG height;
        const GUID* delivered;
        LONG stride;
        size_t bytes;
    } cases[] = {
        {kCapture, &MEDIASUBTYPE_YV12, kHeight, &MEDIASUBTYPE_I420, kWidth, kI420Bytes},
        {kCapture, &MEDIASUBTYPE_YUY2, kHeight, &MEDIASUBTYPE_YUY2, kWidth * 2, kWidth * kHeight * 2},
        {kPreview, &MEDIASUBTYPE_RGB24, kHeight, &MEDIASUBTYPE_YUY2, kWidth * 2, kWidth * kHeight * 3},
        {kRecv, &MEDIASUBTYPE_YUY2, -kHeight, &MEDIASUBTYPE_YUY2, kWidth * 2, kWidth * kHeight * 2},
        {kPreview, &MEDIASUBTYPE_RGB32, kHeight, &MEDIASUBTYPE_RGB32, kWidth * 4, kWidth * kHeight * 4},
        {kRecv, &MEDIASUBTYPE_NV12, kHeight, &MEDIASUBTYPE_NV12, kWidth, kI420Bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        UnitRecorder recorder;
        ASSERT_EQ(m_pUnits->SetUnitCallback(c.pin, UnitRecorder::Unit, &recorder, nullptr), S_OK);
        m_pControl->SetCaptureFormat(kWidth, kHeight, 30);
        m_pControl->SetPreviewFormat(kWidth, kHeight, 30);
        ASSERT_EQ(Connect(c.pin, VideoInfo(*c.connected, kWidth, c.height)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        TestSample sample(Pattern(c.bytes));
        ASSERT_EQ(Deliver(c.pin, &sample), S_OK);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(Source(c.pin).Pin().DisconnectBoth(), S_OK);
        ASSERT_EQ(m_pUnits->SetUnitCallback(c.pin, nullptr, nullptr, nullptr), S_OK);
        const auto units = recorder.Units();
        ASSERT_EQ(units.size(), 1u);
        EXPECT_TRUE(IsEqualGUID(units[0].unit.subtype, *c.delivered));
        EXPECT_EQ(units[0].unit.width, kWidth);
        EXPECT_EQ(units[0].unit.height, kHeight);
        EXPECT_EQ(units[0].unit.stride, c.stride);
        EXPECT_EQ(units[0].unit.flags & TARVELIN_FORMAT_CHANGED, static_cast<ULONG>(TARVELIN_FORMAT_CHANGED));
    }
}

TEST_F(UnitInterfaceTest, SampleCallbackComesFirstThenTheUnitAndTheNoticesOfTheStream)
{
    UnitRecorder recorder;
    m_pControl->SetRecvCallback(UnitRecorder::Sample, &recorder);
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, UnitRecorder::Unit, &recorder, nullptr), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    ASSERT_EQ(DeliverTimed(kRecv, 100, 0), S_OK);
    ASSERT_EQ(DeliverTimed(kRecv, 100, 333333), S_OK);
    ASSERT_EQ(Pin(kRecv)->BeginFlush(), S_OK);
    ASSERT_EQ(Pin(kRecv)->EndFlush(), S_OK);
    ASSERT_EQ(DeliverTimed(kRecv, 100, 0), S_OK);
    ASSERT_EQ(Pin(kRecv)->EndOfStream(), S_OK);
    EXPECT_EQ(recorder.Order(), "SUSUUSUU");
    const auto units = recorder.Units();
    ASSERT_EQ(units.size(), 5u);
    const ULONG kinds[] = {TARVELIN_UNIT_SAMPLE, TARVELIN_UNIT_SAMPLE, TARVELIN_UNIT_FLUSH, TARVELIN_UNIT_SAMPLE,
                           TARVELIN_UNIT_END_OF_STREAM};
    const ULONG sequences[] = {0, 1, 2, 2, 3};
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].unit.kind, kinds[i]);
        EXPECT_EQ(units[i].unit.sequence, sequences[i]);
        if (kinds[i] != TARVELIN_UNIT_SAMPLE) {
            EXPECT_EQ(units[i].unit.data, nullptr);
            EXPECT_EQ(units[i].unit.length, 0);
        }
    }
}

// The device's unit takes the times of its first fragment that has any.
TEST_F(UnitInterfaceTest, DeviceUnitCarriesTheTimesOfItsFirstTimedFragment)
{
    UnitRecorder recorder;
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_CAPTURE, UnitRecorder::Unit, &recorder, nullptr), S_OK);
    m_capture.SetName(L"Nubrix AVStream Device");
    ASSERT_EQ(Connect(kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const REFERENCE_TIME first = 1000, second = 2000, end = 3000;
    TestSample untimed(Pattern(10, 1));
    untimed.SetPreroll(TRUE);
    TestSample timed(Pattern(10, 2));
    Stamp(&timed, &first, &end, true);
    timed.SetPreroll(TRUE);
    TestSample last(Pattern(10, 3));
    Stamp(&last, &second, &end);
    for (TestSample* fragment : {&untimed, &timed, &last}) {
        ASSERT_EQ(Deliver(kCapture, fragment), S_OK);
    }
    const auto units = recorder.Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].unit.length, 30);
    EXPECT_EQ(units[0].unit.start, first);
    EXPECT_EQ(units[0].unit.flags & ~TARVELIN_FORMAT_CHANGED,
              static_cast<ULONG>(TARVELIN_TIME_VALID | TARVELIN_STOP_VALID | TARVELIN_SYNC_POINT));
    EXPECT_EQ(units[0].unit.stride, 0);
    EXPECT_EQ(Statistics(TARVELIN_CAPTURE).samplesDropped, 0u);
}

TEST_F(UnitInterfaceTest, ReplacedRegistrationIsReleasedOnceWhenUnused)
{
    ReleaseCounter first, second, third;
    UnitRecorder recorder;
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_PREVIEW, UnitRecorder::Unit, &first, ReleaseCounter::Release), S_OK);
    // The same three values again still replace, and so release, the first.
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_PREVIEW, UnitRecorder::Unit, &first, ReleaseCounter::Release), S_OK);
    EXPECT_EQ(first.releases.load(), 1);
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_PREVIEW, nullptr, &second, ReleaseCounter::Release), S_OK);
    EXPECT_EQ(first.releases.load(), 2);
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_PREVIEW, UnitRecorder::Unit, &third, ReleaseCounter::Release), S_OK);
    EXPECT_EQ(second.releases.load(), 1);
    EXPECT_EQ(third.releases.load(), 0);
    // Destroying the filter releases what it still holds (the fixture's
    // teardown); a second filter shows it here.
    CTarvelin* pOther = NewFilter();
    ReleaseCounter held;
    ITarvelin2* pOtherUnits = nullptr;
    ASSERT_EQ(pOther->NonDelegatingQueryInterface(IID_ITarvelin2, reinterpret_cast<void**>(&pOtherUnits)), S_OK);
    ASSERT_EQ(pOtherUnits->SetUnitCallback(TARVELIN_RECV, UnitRecorder::Unit, &held, ReleaseCounter::Release), S_OK);
    pOtherUnits->Release();
    EXPECT_EQ(held.releases.load(), 0);
    EXPECT_EQ(pOther->NonDelegatingRelease(), 0u);
    EXPECT_EQ(held.releases.load(), 1);
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_PREVIEW, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(third.releases.load(), 1);
}

// The setter does not wait for a delivery that uses the old registration;
// its release comes on the delivering thread once the callback returns.
TEST_F(UnitInterfaceTest, ReleaseWaitsForTheDeliveryNotTheSetter)
{
    HeldUnit held;
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, HeldUnit::Unit, &held, HeldUnit::Release), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    std::thread::id deliveringThread;
    auto delivery = std::async(std::launch::async, [&] {
        deliveringThread = std::this_thread::get_id();
        return DeliverTimed(kRecv, 64, 0);
    });
    held.WaitUntilEntered();
    auto replace = std::async(std::launch::async,
                              [&] { return m_pUnits->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr); });
    EXPECT_EQ(Await(replace, "SetUnitCallback"), S_OK);
    EXPECT_EQ(held.Releases(), 0);
    held.LetGo();
    EXPECT_EQ(Await(delivery, "Receive"), S_OK);
    EXPECT_EQ(held.Releases(), 1);
    EXPECT_EQ(held.ReleasedWhileInside(), 0);
    EXPECT_EQ(held.ReleaseThread(), deliveringThread);
}

// A flush while a unit is on its way: its record comes before the flush's,
// or, while the sample callback still holds it, not at all, since the unit
// is stale. Records never show an old unit after the flush.
TEST_F(UnitInterfaceTest, FlushRecordFollowsEveryUnitRecordOfTheOldStream)
{
    enum class HeldIn { SampleCallback, UnitCallback };
    for (HeldIn where : {HeldIn::SampleCallback, HeldIn::UnitCallback}) {
        SCOPED_TRACE(where == HeldIn::SampleCallback ? "sample callback" : "unit callback");
        struct Log {
            std::mutex mutex;
            std::condition_variable changed;
            std::vector<ULONG> kinds;
            bool entered = false;
            bool letGo = false;
            HeldIn where;
            void Hold(HeldIn here)
            {
                if (here != where) {
                    return;
                }
                std::unique_lock<std::mutex> lock(mutex);
                entered = true;
                changed.notify_all();
                changed.wait(lock, [this] { return letGo; });
            }
            static void Sample(void* context, BYTE*, LONG) { static_cast<Log*>(context)->Hold(HeldIn::SampleCallback); }
            static void Unit(void* context, const TarvelinUnit* unit)
            {
                auto* self = static_cast<Log*>(context);
                if (unit->kind == TARVELIN_UNIT_SAMPLE) {
                    self->Hold(HeldIn::UnitCallback);
                }
                std::lock_guard<std::mutex> lock(self->mutex);
                self->kinds.push_back(unit->kind);
            }
        } log;
        log.where = where;
        m_pControl->SetRecvCallback(Log::Sample, &log);
        ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, Log::Unit, &log, nullptr), S_OK);
        ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        auto delivery = std::async(std::launch::async, [this] { return DeliverTimed(kRecv, 64, 0); });
        {
            std::unique_lock<std::mutex> lock(log.mutex);
            ASSERT_TRUE(log.changed.wait_for(lock, kDeadlock, [&] { return log.entered; }));
        }
        auto flush = std::async(std::launch::async, [this] { return Pin(kRecv)->BeginFlush(); });
        // BeginFlush does not wait for the delivery.
        EXPECT_EQ(Await(flush, "BeginFlush"), S_OK);
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            log.letGo = true;
            log.changed.notify_all();
        }
        EXPECT_EQ(Await(delivery, "Receive"), S_OK);
        const std::vector<ULONG> expected = where == HeldIn::SampleCallback
                                                ? std::vector<ULONG>{TARVELIN_UNIT_FLUSH}
                                                : std::vector<ULONG>{TARVELIN_UNIT_SAMPLE, TARVELIN_UNIT_FLUSH};
        EXPECT_EQ(log.kinds, expected);
        ASSERT_EQ(Pin(kRecv)->EndFlush(), S_OK);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_recv.Pin().DisconnectBoth(), S_OK);
        m_pControl->SetRecvCallback(nullptr, nullptr);
        ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr), S_OK);
    }
}

TEST_F(UnitInterfaceTest, StatisticsCountWhatWasReceivedRefusedDroppedAndDelivered)
{
    struct Thrower {
        static void Unit(void*, const TarvelinUnit*) { throw 1; }
    };
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_CAPTURE, Thrower::Unit, nullptr, nullptr), S_OK);
    m_pControl->SetCaptureFormat(kWidth, kHeight, 30);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, kWidth, kHeight)), S_OK);
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes, 0), E_FAIL);  // stopped
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes, 0), S_OK);
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes - 1, 0), S_OK);  // short frame: dropped
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes, 0), S_OK);
    ASSERT_EQ(Pin(kCapture)->BeginFlush(), S_OK);
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes, 0), S_FALSE);  // flushing: dropped
    ASSERT_EQ(Pin(kCapture)->EndFlush(), S_OK);
    ASSERT_EQ(Pin(kCapture)->EndOfStream(), S_OK);
    EXPECT_EQ(DeliverTimed(kCapture, kI420Bytes, 0), VFW_E_SAMPLE_REJECTED_EOS);
    const TarvelinPinStatistics stats = Statistics(TARVELIN_CAPTURE);
    EXPECT_EQ(stats.cbSize, sizeof(stats));
    EXPECT_EQ(stats.samplesReceived, 6u);
    EXPECT_EQ(stats.unitsDelivered, 2u);
    EXPECT_EQ(stats.bytesDelivered, 2u * kI420Bytes);
    EXPECT_EQ(stats.samplesRefused, 2u);
    EXPECT_EQ(stats.samplesDropped, 2u);
    EXPECT_EQ(stats.unitsLate, 0u);
    EXPECT_EQ(stats.endOfStreams, 1u);
    // Two units, the flush's record and the end's record.
    EXPECT_EQ(stats.callbackExceptions, 4u);
    EXPECT_EQ(stats.lastError, VFW_E_SAMPLE_REJECTED_EOS);
    EXPECT_EQ(Statistics(TARVELIN_PREVIEW).samplesReceived, 0u);

    // A new connection starts the figures again; one refused leaves them.
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    EXPECT_EQ(Statistics(TARVELIN_CAPTURE).samplesReceived, 6u);
    EXPECT_NE(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, kWidth + 2, kHeight)), S_OK);
    EXPECT_EQ(Statistics(TARVELIN_CAPTURE).samplesReceived, 6u);
    EXPECT_EQ(Statistics(TARVELIN_CAPTURE).callbackExceptions, 4u);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, kWidth, kHeight)), S_OK);
    const TarvelinPinStatistics fresh = Statistics(TARVELIN_CAPTURE);
    EXPECT_EQ(fresh.samplesReceived, 0u);
    EXPECT_EQ(fresh.callbackExceptions, 0u);
    EXPECT_EQ(fresh.lastError, S_OK);
}

// The end-of-stream record reaches the host before the graph hears of the
// end; a callback that stops the filter on it leaves the graph nothing.
TEST_F(UnitInterfaceTest, StopFromTheEndOfStreamRecordSendsNoCompletion)
{
    struct Stopper {
        CTarvelin* pFilter;
        size_t eventsAtStop = 0;
        testsupport::TestGraph* pGraph;
        static void Unit(void* context, const TarvelinUnit* unit)
        {
            auto* self = static_cast<Stopper*>(context);
            if (unit->kind == TARVELIN_UNIT_END_OF_STREAM) {
                self->eventsAtStop = self->pGraph->CountEvents(EC_COMPLETE);
                EXPECT_EQ(self->pFilter->Stop(), S_OK);
            }
        }
    } stopper{m_pFilter, 0, &m_graph};
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, Stopper::Unit, &stopper, nullptr), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    ASSERT_EQ(Pin(kRecv)->EndOfStream(), S_OK);
    EXPECT_EQ(stopper.eventsAtStop, 0u);
    EXPECT_EQ(m_graph.CountEvents(EC_COMPLETE), 0u);
    EXPECT_TRUE(m_pFilter->IsStopped());
    ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, nullptr, nullptr, nullptr), S_OK);
}

// Formats no frame could have are described without overflow.
TEST_F(UnitInterfaceTest, ExtremeFormatsAreDescribedWithoutOverflow)
{
    struct Case {
        const GUID* subtype;
        LONG width, height;
        LONG expectedWidth, expectedHeight, stride;
    } cases[] = {
        {&MEDIASUBTYPE_RGB24, 1600033808, 2, 1600033808, 2, 0},
        {&MEDIASUBTYPE_YUY2, 0x7FFFFFFF, -1, 0x7FFFFFFF, 1, 0},
        {&MEDIASUBTYPE_RGB32, 0x20000000, 1, 0x20000000, 1, 0},
        {&MEDIASUBTYPE_I420, static_cast<LONG>(0x80000000u), static_cast<LONG>(0x80000000u), 0, 0, 0},
        {&MEDIASUBTYPE_RGB24, 0x2AAAAAA9, 1, 0x2AAAAAA9, 1, 0x7FFFFFFC},
    };
    for (const Case& c : cases) {
        const DeliveredFormat f = DescribeDelivered(*c.subtype, c.width, c.height);
        EXPECT_EQ(f.width, c.expectedWidth);
        EXPECT_EQ(f.height, c.expectedHeight);
        EXPECT_EQ(f.stride, c.stride);
    }
}

TEST_F(UnitInterfaceTest, ArgumentsOutsideTheContractAreRefused)
{
    TarvelinPinStatistics stats;
    std::memset(&stats, 0xAB, sizeof(stats));
    stats.cbSize = sizeof(stats) - 1;
    EXPECT_EQ(m_pUnits->GetPinStatistics(TARVELIN_RECV, &stats), E_INVALIDARG);
    EXPECT_EQ(stats.cbSize, sizeof(stats) - 1);
    EXPECT_EQ(stats.samplesReceived, 0xABABABABABABABABull);
    stats.cbSize = sizeof(stats);
    EXPECT_EQ(m_pUnits->GetPinStatistics(TARVELIN_RECV, nullptr), E_POINTER);
    BYTE buffer[16];
    LONG size = -1;
    TarvelinUnit unit;
    for (ULONG pin : {3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(m_pUnits->GetPinStatistics(pin, &stats), E_INVALIDARG);
        EXPECT_EQ(m_pUnits->SetUnitCallback(pin, nullptr, nullptr, nullptr), E_INVALIDARG);
        EXPECT_EQ(m_pUnits->SetKeepLatest(pin, TRUE), E_INVALIDARG);
        EXPECT_EQ(m_pUnits->GetLatestUnit(pin, buffer, sizeof(buffer), &size, &unit), E_INVALIDARG);
    }
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer, sizeof(buffer), nullptr, &unit), E_POINTER);
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer, sizeof(buffer), &size, nullptr), E_POINTER);
}

TEST_F(UnitInterfaceTest, LatestUnitIsCopiedWithItsRecordOnRequest)
{
    ASSERT_EQ(m_pUnits->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, kWidth, kHeight)), S_OK);
    std::vector<BYTE> buffer(kI420Bytes);
    LONG size = -1;
    TarvelinUnit unit = {};
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer.data(), kI420Bytes, &size, &unit), S_FALSE);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    ASSERT_EQ(DeliverTimed(kRecv, kI420Bytes, 100, 1), S_OK);
    ASSERT_EQ(DeliverTimed(kRecv, kI420Bytes, 200, 2), S_OK);
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, nullptr, 0, &size, &unit),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, kI420Bytes);
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer.data(), kI420Bytes - 1, &size, &unit),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer.data(), kI420Bytes, &size, &unit), S_OK);
    EXPECT_EQ(size, kI420Bytes);
    EXPECT_EQ(unit.data, buffer.data());
    EXPECT_EQ(unit.length, kI420Bytes);
    EXPECT_EQ(unit.start, 200);
    EXPECT_EQ(unit.sequence, 1u);
    EXPECT_EQ(buffer, Pattern(kI420Bytes, 2));
    // Off drops the copy.
    ASSERT_EQ(m_pUnits->SetKeepLatest(TARVELIN_RECV, FALSE), S_OK);
    EXPECT_EQ(m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer.data(), kI420Bytes, &size, &unit), S_FALSE);
}

// Frames whose every byte is their number, read back while others arrive:
// each copy is one whole frame, the one its record names.
TEST_F(UnitInterfaceTest, LatestUnitIsNeverTornByADeliveryInProgress)
{
    ASSERT_EQ(m_pUnits->SetKeepLatest(TARVELIN_RECV, TRUE), S_OK);
    ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_I420, 320, 240)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    constexpr LONG kBytes = 320 * 240 * 3 / 2;
    constexpr int kCopies = 300;
    std::atomic<bool> enough{false};
    auto pusher = std::async(std::launch::async, [&] {
        int pushed = 0;
        for (; !enough.load(); ++pushed) {
            TestSample sample(std::vector<BYTE>(kBytes, static_cast<BYTE>(pushed)));
            REFERENCE_TIME start = pushed;
            sample.SetTime(&start, nullptr);
            if (Deliver(kRecv, &sample) != S_OK) {
                break;
            }
        }
        return pushed;
    });
    std::vector<BYTE> buffer(kBytes);
    int copies = 0;
    int torn = 0;
    for (; copies < kCopies; ++copies) {
        LONG size = 0;
        TarvelinUnit unit = {};
        while (m_pUnits->GetLatestUnit(TARVELIN_RECV, buffer.data(), kBytes, &size, &unit) != S_OK) {
            std::this_thread::yield();
        }
        const BYTE expected = static_cast<BYTE>(unit.start);
        for (BYTE b : buffer) {
            if (b != expected) {
                ++torn;
                break;
            }
        }
    }
    enough.store(true);
    // Copies made while frames kept coming.
    EXPECT_GT(Await(pusher, "the pushing thread"), 1);
    EXPECT_EQ(torn, 0);
}

// Delivery paced by a clock whose stream time 0 is `lead` from now.
class PacedDeliveryTest : public UnitInterfaceTest {
protected:
    void SetUp() override
    {
        UnitInterfaceTest::SetUp();
        ASSERT_EQ(m_pFilter->SetSyncSource(&m_clock), S_OK);
        ASSERT_EQ(m_pUnits->SetClockPacing(TRUE), S_OK);
        ASSERT_EQ(m_pUnits->SetUnitCallback(TARVELIN_RECV, Arrived, this, nullptr), S_OK);
        ASSERT_EQ(Connect(kRecv, VideoInfo(MEDIASUBTYPE_YUY2, kWidth, kHeight)), S_OK);
    }
    void TearDown() override
    {
        m_pFilter->Stop();
        m_pFilter->SetSyncSource(nullptr);
        UnitInterfaceTest::TearDown();
        EXPECT_EQ(m_clock.RefCount(), 0);
    }

    void RunWithLead(REFERENCE_TIME lead)
    {
        m_tStart = m_clock.Now() + lead;
        ASSERT_EQ(m_pFilter->Run(m_tStart), S_OK);
    }

    // Data units only: a flush has a record too.
    static void Arrived(void* context, const TarvelinUnit* unit)
    {
        auto* self = static_cast<PacedDeliveryTest*>(context);
        if (unit->kind != TARVELIN_UNIT_SAMPLE) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_arrivals.push_back({self->m_clock.Now(), *unit});
    }
    struct Arrival {
        REFERENCE_TIME at;
        TarvelinUnit unit;
    };
    std::vector<Arrival> Arrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }

    std::future<HRESULT> DeliverOnThread(REFERENCE_TIME start)
    {
        return std::async(std::launch::async, [this, start] { return DeliverTimed(kRecv, 64, start); });
    }

    TestClock m_clock;
    REFERENCE_TIME m_tStart = 0;
    std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
};

TEST_F(PacedDeliveryTest, UnitsAreDeliveredNoEarlierThanTheirTime)
{
    RunWithLead(200000);
    for (REFERENCE_TIME start : {0, 100000, 300000}) {
        ASSERT_EQ(DeliverTimed(kRecv, 64, start), S_OK);
    }
    TestSample untimed(Pattern(64));
    ASSERT_EQ(Deliver(kRecv, &untimed), S_OK);
    const auto arrivals = Arrivals();
    ASSERT_EQ(arrivals.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(arrivals[i].at, m_tStart + arrivals[i].unit.start);
        EXPECT_EQ(arrivals[i].unit.flags & TARVELIN_LATE, 0u);
    }
    EXPECT_EQ(Statistics(TARVELIN_RECV).unitsLate, 0u);
}

TEST_F(PacedDeliveryTest, LateUnitIsDeliveredAtOnceFlaggedCountedAndReportedUpstream)
{
    QualitySink sink;
    IQualityControl* pPinQuality = nullptr;
    ASSERT_EQ(Pin(kRecv)->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pPinQuality)), S_OK);
    pPinQuality->SetSink(&sink);
    pPinQuality->Release();
    RunWithLead(0);
    // Half a second past its time the moment the stream starts.
    ASSERT_EQ(DeliverTimed(kRecv, 64, -5000000), S_OK);
    const auto arrivals = Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_NE(arrivals[0].unit.flags & TARVELIN_LATE, 0u);
    EXPECT_EQ(Statistics(TARVELIN_RECV).unitsLate, 1u);
    const auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Type, Famine);
    EXPECT_GE(messages[0].Late, 5000000);
    EXPECT_EQ(messages[0].TimeStamp, -5000000);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    pPinQuality = nullptr;
    ASSERT_EQ(Pin(kRecv)->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pPinQuality)), S_OK);
    pPinQuality->SetSink(nullptr);
    pPinQuality->Release();
}

// A wait for a unit's time ends with Stop or a flush: the sample is answered
// S_OK and its unit is not delivered. Pause keeps it waiting for Run.
TEST_F(PacedDeliveryTest, StopAndFlushEndTheWaitPauseKeepsIt)
{
    enum class End { Stop, Flush };
    for (End end : {End::Stop, End::Flush}) {
        SCOPED_TRACE(end == End::Stop ? "stop" : "flush");
        RunWithLead(0);
        auto delivery = DeliverOnThread(600000000);  // a minute away
        EXPECT_TRUE(StillWaiting(delivery));
        // Setters do not wait for a unit that waits for its time.
        m_pControl->SetRecvCallback(SampleRecorder::Callback, nullptr);
        if (end == End::Stop) {
            ASSERT_EQ(m_pFilter->Stop(), S_OK);
        } else {
            ASSERT_EQ(Pin(kRecv)->BeginFlush(), S_OK);
        }
        EXPECT_EQ(Await(delivery, "Receive"), S_OK);
        ASSERT_EQ(Pin(kRecv)->EndFlush(), S_OK);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
    }
    EXPECT_TRUE(Arrivals().empty());
    EXPECT_EQ(Statistics(TARVELIN_RECV).samplesDropped, 2u);

    RunWithLead(0);
    auto held = DeliverOnThread(1000000);  // 100 ms away
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(StillWaiting(held));
    EXPECT_TRUE(Arrivals().empty());
    RunWithLead(0);
    EXPECT_EQ(Await(held, "Receive"), S_OK);
    ASSERT_EQ(Arrivals().size(), 1u);
    EXPECT_GE(Arrivals()[0].at, m_tStart + 1000000);
}

}  // namespace
}  // namespace pintest
