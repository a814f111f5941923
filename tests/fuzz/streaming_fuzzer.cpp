// The three pins connected and driven by a sequence of events from the input,
// each step held to a model of the filter: state, connections, the receive
// protocol, the three delivery paths and the end of the stream.
//
// Input: operations until the input is used up (at most 64), each a u8
// (% 12) and its arguments:
//   0 Run   1 Pause   2 Stop
//   3-5 a sample: u8 pin; u8 size (% 6: a byte, two bytes, the pin's planar
//       frame + signed byte, its padded RGB24 frame + signed byte, its packed
//       RGB24 frame + signed byte, a whole encoder-device unit + signed
//       16-bit value); u8 actual length (% 5: the size twice, beyond the size,
//       any 32-bit value, up to the size); u8 flags (bit 0 preroll, bit 1
//       GetPointer fails, bit 2 a type decoded from the input is attached,
//       bit 3 the connection's type is attached, bit 4 the type last streamed
//       is attached, bit 5 a null sample, bits 6-7 the address of a sample
//       of up to 64 KB is that many bytes past a multiple of 8); the type
//       if any; u32 seed of the bytes
//   6 end of stream, 7 BeginFlush, 8 EndFlush: u8 pin (any pin, connected or not)
//   9 re-registration: u8 pin, u8 mode (bits 0-1 the sample callback: the
//       recorder with context A, with a null context, no function, context B;
//       bit 2 also the format callback, bit 3 without a function, bit 4 with
//       a null context)
//   10 required format: u8 pin (capture or preview), u8 selector (bits 0-1:
//       from a list indexed by bits 3-6, two signed bytes, planar-friendly
//       bytes, 32-bit values within +-2048; bit 2 the rate from the input)
//   11 (re)connection: u8 pin; u8 flags (bit 0 stop first, bit 1 only
//       disconnect, bits 2-4 the upstream filter's name); u8 type template
//       (bits 0-2 % 5: VideoInfo, VideoInfo2, no format, MPEG-2 at the
//       required size, or model::DecodeType; bit 3 the duration from the
//       input) and its bytes: the subtype (model::PickGuid), the duration,
//       and for the recv pin two bytes of frame size
// Samples up to 64 KB are heap blocks that end with the sample; larger ones
// end where one shared block ends (their address then follows from their
// size). FUZZ_ALIGNED_SAMPLES set in the environment puts every sample at a
// multiple of 8 instead. Every Receive's answer, each callback
// (at most one per Receive, with the registration's context), the delivered
// pointer, length and bytes, each format report and every graph event are
// compared with the model; so are the unit records of ITarvelin2 (a unit
// callback on every pin: one record per unit handed on, whether or not the
// sample callback took it, with the same bytes, its number, FORMAT_CHANGED
// on the first unit of a connection or a newly set type, and the format's
// subtype, size and stride) and, after every step, each pin's statistics.
// After the input the filter is torn down and the module must hold no
// object, task memory or allocator.
#include "filter/tarvelin_filter.h"
#include "platform/basepin.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/media_model.h"
#include "tests/fuzz/yuy2_model.h"
#include "tests/support/media_types.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using model::RecordFormat;
using model::Reports;
using model::ReportSeen;

using model::kCapture;
using model::kPreview;
using model::kRecv;

constexpr LONG kUnitBytes = 3145728;          // an encoder-device unit at most
constexpr int64_t kLargestSample = 8 << 20;   // samples are cut to this
constexpr int64_t kSmallSample = 64 << 10;    // samples up to this have a heap block of their own
constexpr int64_t kLargestBuffer = 16 << 20;  // connections needing more are not made

const char* const kPinNames[] = {"capture", "preview", "recv"};

// FUZZ_TRACE set in the environment: one line per step on stderr, for
// reading what an input does.
bool Tracing()
{
    static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
    return tracing;
}

bool AlignedSamples()
{
    static const bool aligned = std::getenv("FUZZ_ALIGNED_SAMPLES") != nullptr;
    return aligned;
}

// Memory reused from input to input, so that large samples and units cost
// no fresh pages each time.
struct SharedBuffers {
    // Samples above kSmallSample bytes are placed at the end of this block.
    std::unique_ptr<BYTE[]> arena{new BYTE[kLargestSample]};
    std::vector<uint8_t> original;      // the sample's bytes before the Receive
    std::vector<uint8_t> expected;      // a unit the model expects from a pin buffer
    std::vector<uint8_t> assembled[3];  // the model's encoder-device unit, per pin
    std::vector<uint8_t> delivered;     // the bytes of the last callback
    std::vector<uint8_t> unitBytes;     // the bytes of the last unit record
};

SharedBuffers& Shared()
{
    static SharedBuffers buffers;
    return buffers;
}

// The sample callbacks: how many, and the last one's context and pointer (its
// bytes are in SharedBuffers::delivered).
struct Deliveries {
    size_t count = 0;
    void* context = nullptr;
    const BYTE* pointer = nullptr;
};

Deliveries& Delivered()
{
    static Deliveries deliveries;
    return deliveries;
}

void RecordSample(void* context, BYTE* data, LONG length)
{
    FUZZ_CHECK(length > 0, "a callback with length %d", static_cast<int>(length));
    Deliveries& d = Delivered();
    ++d.count;
    d.context = context;
    d.pointer = data;
    Shared().delivered.assign(data, data + length);
}

// The unit records of every pin: how many of each kind, and the last data
// record with a copy of its bytes (in SharedBuffers::unitBytes).
struct UnitRecords {
    size_t data = 0;
    size_t ends = 0;
    size_t flushes = 0;
    TarvelinUnit last{};
};

UnitRecords& Units(int p)
{
    static UnitRecords records[3];
    return records[p];
}

void RecordUnit(void* context, const TarvelinUnit* unit)
{
    UnitRecords& records = Units(*static_cast<int*>(context));
    switch (unit->kind) {
        case TARVELIN_UNIT_SAMPLE:
            ++records.data;
            records.last = *unit;
            Shared().unitBytes.assign(unit->data, unit->data + unit->length);
            break;
        case TARVELIN_UNIT_END_OF_STREAM:
            ++records.ends;
            break;
        default:
            ++records.flushes;
            break;
    }
}

struct Name {
    const wchar_t* text;
    bool device;
};

const Name kNames[8] = {
    {L"Capture Source", false},          {L"Nubrix AVStream Device", true},
    {L"nubrix avstream device", true},   {L"NUBRIX AVSTREAM DEVICE", true},
    {L"Nubrix AVStream Device ", false}, {L"Nubrix AVStream", false},
    {L"Nubrix AVStream Devicf", false},  {L"", false},
};

const LONG kSizes[16][2] = {{1280, 720}, {64, 48}, {8, 2},   {16, 16}, {6, 4},     {-64, 48},  {64, -48}, {0, 0},
                            {2, 2},      {4, 2},   {62, 48}, {63, 47}, {160, 120}, {320, 240}, {2, -2},   {1920, 1080}};

// What the model keeps of one pin.
struct PinModel {
    bool connected = false;
    model::OwnedType connection;  // the type as the pin kept it
    model::OwnedType streaming;   // the type last reported
    bool streamingKnown = false;
    bool runtimeError = false;
    model::Required required;
    model::Required connectionDefaults;         // the required format at connection
    VideoFormatInfo info{};                     // the pin's report record
    bool converts = false;                      // re-orders (capture) or converts (preview)
    bool fromNv12 = false;                      // the capture pin's frames are NV12, converted
    std::vector<uint8_t>* assembled = nullptr;  // the encoder-device unit being built
    bool discarding = false;
    bool flushing = false;     // between BeginFlush and EndFlush, connected or not
    bool unitFlushed = false;  // a flush since the capture pin last formed a unit
    bool sampleFunction = true;
    void* sampleContext = nullptr;
    bool formatFunction = true;
    void* formatContext = nullptr;
    // ITarvelin2: the next unit's record, and the statistics since the
    // latest connection attempt on the unconnected pin.
    bool formatChanged = false;
    model::UnitFormat recvUnits;  // the recv pin's delivered format
    TarvelinPinStatistics stats{};
};

// What a Receive must do.
struct Expectation {
    Expectation() : bytes(Shared().expected) { bytes.clear(); }

    HRESULT hr = S_OK;
    enum Kind { kNothing, kSampleBytes, kPinBytes } kind = kNothing;
    LONG length = 0;              // kSampleBytes: the sample's first bytes
    std::vector<uint8_t>& bytes;  // kPinBytes: from the pin's own buffer
    bool deviceUnit = false;
    bool used = false;  // the data reached a unit, or one being assembled
    bool report = false;
    VideoFormatInfo info{};
};

// The I420 frame a YV12 frame becomes: luma kept, the two chroma planes exchanged.
void Reorder(std::vector<uint8_t>* i420, const uint8_t* yv12, LONG width, LONG height)
{
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = luma / 4;
    i420->assign(yv12, yv12 + luma + 2 * chroma);
    std::memcpy(i420->data() + luma, yv12 + luma + chroma, chroma);
    std::memcpy(i420->data() + luma + chroma, yv12 + luma, chroma);
}

// The I420 frame an NV12 frame becomes: luma kept, then the first byte of
// every chroma pair, then the second.
void SplitPairs(std::vector<uint8_t>* i420, const uint8_t* nv12, LONG width, LONG height)
{
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma = luma / 4;
    i420->assign(nv12, nv12 + luma + 2 * chroma);
    for (size_t i = 0; i < chroma; ++i) {
        (*i420)[luma + i] = nv12[luma + 2 * i];
        (*i420)[luma + chroma + i] = nv12[luma + 2 * i + 1];
    }
}

class Harness {
public:
    Harness()
        : m_sources{testsupport::TestSourceFilter(L"Capture Source"), testsupport::TestSourceFilter(L"Preview Source"),
                    testsupport::TestSourceFilter(L"Recv Source")}
    {
        HRESULT hr = S_OK;
        m_pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
        FUZZ_CHECK(m_pFilter && hr == S_OK, "filter creation %08x", static_cast<unsigned>(hr));
        m_pFilter->NonDelegatingAddRef();
        FUZZ_CHECK(m_graph.AddFilter(m_pFilter, L"Sink") == S_OK, "AddFilter");
        for (int p = 0; p < 3; ++p) {
            IPin* pPin = m_pFilter->GetPin(p);
            FUZZ_CHECK(pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_inputs[p])) == S_OK,
                       "IMemInputPin");
            m_sources[p].Pin().SetAllocatorRequest(1, 16);
            m_pins[p].sampleContext = &m_contexts[p][0];
            m_pins[p].assembled = &Shared().assembled[p];
            m_pins[p].assembled->clear();
            m_pins[p].formatContext = &m_contexts[p][2];
        }
        // Small frames by default, so that most runs stay fast; the list of
        // required sizes has the large ones.
        for (int p : {kCapture, kPreview}) {
            m_pins[p].required = {64, 48, 30};
        }
        m_pFilter->SetCaptureFormat(64, 48, 30);
        m_pFilter->SetPreviewFormat(64, 48, 30);
        m_pFilter->SetCaptureCallback(RecordSample, m_pins[kCapture].sampleContext);
        m_pFilter->SetPreviewCallback(RecordSample, m_pins[kPreview].sampleContext);
        m_pFilter->SetRecvCallback(RecordSample, m_pins[kRecv].sampleContext);
        m_pFilter->SetCaptureFormatCallback(RecordFormat, m_pins[kCapture].formatContext);
        m_pFilter->SetPreviewFormatCallback(RecordFormat, m_pins[kPreview].formatContext);
        for (int p = 0; p < 3; ++p) {
            Units(p) = UnitRecords();
            m_pinIndex[p] = p;
            FUZZ_CHECK(m_pFilter->SetUnitCallback(static_cast<ULONG>(p), RecordUnit, &m_pinIndex[p], nullptr) == S_OK,
                       "SetUnitCallback");
            ResetStatistics(p);
        }
    }

    void Step(fuzz::Reader& in)
    {
        const int op = in.U8() % 12;
        if (Tracing()) {
            static const char* const kOps[12] = {"run", "pause", "stop",      "sample",   "sample",   "sample",
                                                 "end", "flush", "end flush", "register", "required", "connect"};
            std::fprintf(stderr, "step: %s\n", kOps[op]);
        }
        switch (op) {
            case 0:
                FUZZ_CHECK(m_pFilter->Run(0) == S_OK, "Run");
                ModelRun();
                break;
            case 1:
                FUZZ_CHECK(m_pFilter->Pause() == S_OK, "Pause");
                ModelPause();
                break;
            case 2:
                FUZZ_CHECK(m_pFilter->Stop() == S_OK, "Stop");
                ModelStop();
                break;
            case 3:
            case 4:
            case 5:
                Sample(in);
                break;
            case 6: {
                // Counted only on a connected pin of a filter that is not
                // stopped, and not during a flush, which answers S_FALSE.
                const int p = in.U8() % 3;
                const bool counts = m_state != State_Stopped && m_pins[p].connected;
                const HRESULT expected = counts && m_pins[p].flushing ? S_FALSE : S_OK;
                const HRESULT hr = m_pFilter->GetPin(p)->EndOfStream();
                FUZZ_CHECK(hr == expected, "%s: EndOfStream %08x, model %08x", kPinNames[p], static_cast<unsigned>(hr),
                           static_cast<unsigned>(expected));
                if (counts && !m_pins[p].flushing) {
                    m_endOfStream |= 1u << p;
                    ++m_pins[p].stats.endOfStreams;
                    ++m_expectedEnds[p];
                    TakeCompletion();
                }
                break;
            }
            case 7: {
                // Only a connected pin's flush starts its stream again.
                const int p = in.U8() % 3;
                FUZZ_CHECK(m_pFilter->GetPin(p)->BeginFlush() == S_OK, "BeginFlush");
                m_pins[p].flushing = true;
                m_pins[p].unitFlushed = true;
                if (m_pins[p].connected) {
                    m_endOfStream &= ~(1u << p);
                    m_completionSent = false;
                    m_completesSinceReset = 0;
                }
                break;
            }
            case 8: {
                const int p = in.U8() % 3;
                FUZZ_CHECK(m_pFilter->GetPin(p)->EndFlush() == S_OK, "EndFlush");
                m_pins[p].flushing = false;
                m_pins[p].runtimeError = false;
                if (m_pins[p].connected) {
                    m_endOfStream &= ~(1u << p);
                }
                break;
            }
            case 9:
                Register(in);
                break;
            case 10:
                SetRequired(in);
                break;
            default:
                Connect(in);
                break;
        }
        CheckEvents();
        FUZZ_CHECK(m_pFilter->IsEncoderDevice() == m_device, "encoder device %d, model %d",
                   m_pFilter->IsEncoderDevice() ? 1 : 0, m_device ? 1 : 0);
        CheckStatistics();
    }

    void TearDown()
    {
        FUZZ_CHECK(m_pFilter->Stop() == S_OK, "Stop");
        ModelStop();
        for (int p = 0; p < 3; ++p) {
            if (m_pins[p].connected) {
                FUZZ_CHECK(m_sources[p].Pin().DisconnectBoth() == S_OK, "%s: disconnection", kPinNames[p]);
            }
            m_inputs[p]->Release();
        }
        FUZZ_CHECK(m_graph.RemoveFilter(m_pFilter) == S_OK, "RemoveFilter");
        const ULONG remaining = m_pFilter->NonDelegatingRelease();
        FUZZ_CHECK(remaining == 0, "filter references left: %u", static_cast<unsigned>(remaining));
        for (const auto& source : m_sources) {
            FUZZ_CHECK(source.RefCount() == 0, "source references left: %d", static_cast<int>(source.RefCount()));
        }
        FUZZ_CHECK(DllCanUnloadNow() == S_OK, "module objects left after teardown");
        FUZZ_CHECK(rt::native::TaskMemoryLive() == 0, "task memory left: %ld", rt::native::TaskMemoryLive());
        FUZZ_CHECK(rt::native::MemoryAllocatorsLive() == 0, "memory allocators left: %ld",
                   rt::native::MemoryAllocatorsLive());
    }

private:
    // --- State and the end of the stream ---------------------------------

    void ModelPause()
    {
        if (m_state == State_Stopped) {
            m_endOfStream = 0;
            m_completionSent = false;
            m_completesSinceReset = 0;
            for (PinModel& pin : m_pins) {
                if (pin.connected) {
                    pin.runtimeError = false;
                    pin.assembled->clear();
                    pin.discarding = false;
                }
            }
        }
        m_state = State_Paused;
    }

    // With no pin connected every Run completes at once.
    void ModelRun()
    {
        if (m_state == State_Stopped) {
            ModelPause();
        }
        const bool started = m_state != State_Running;
        m_state = State_Running;
        const bool anyConnected = m_pins[0].connected || m_pins[1].connected || m_pins[2].connected;
        if (started && !anyConnected) {
            m_completesSinceReset = 0;
            m_expectedEvents.push_back({EC_COMPLETE, static_cast<LONG_PTR>(S_OK),
                                        reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter))});
        } else if (started) {
            TakeCompletion();
        }
    }

    void ModelStop()
    {
        m_endOfStream = 0;
        if (m_state != State_Stopped) {
            for (PinModel& pin : m_pins) {
                if (pin.connected) {
                    pin.runtimeError = false;
                }
            }
        }
        m_state = State_Stopped;
    }

    // One EC_COMPLETE once every connected pin has ended while the filter runs.
    void TakeCompletion()
    {
        if (m_completionSent || m_state != State_Running) {
            return;
        }
        int connected = 0;
        for (int p = 0; p < 3; ++p) {
            if (m_pins[p].connected) {
                ++connected;
                if (!(m_endOfStream & (1u << p))) {
                    return;
                }
            }
        }
        if (connected > 0) {
            m_completionSent = true;
            m_expectedEvents.push_back({EC_COMPLETE, static_cast<LONG_PTR>(S_OK),
                                        reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter))});
        }
    }

    void CheckEvents()
    {
        const std::vector<testsupport::GraphEvent> events = m_graph.Events();
        for (size_t i = m_eventsSeen; i < events.size(); ++i) {
            if (events[i].code == EC_COMPLETE) {
                ++m_completesSinceReset;
            }
        }
        m_eventsSeen = events.size();
        FUZZ_CHECK(m_completesSinceReset <= 1, "%d EC_COMPLETE in one run", m_completesSinceReset);
        FUZZ_CHECK(events.size() == m_expectedEvents.size(), "%zu graph events, model %zu", events.size(),
                   m_expectedEvents.size());
        for (size_t i = 0; i < events.size(); ++i) {
            const testsupport::GraphEvent& seen = events[i];
            const testsupport::GraphEvent& expected = m_expectedEvents[i];
            FUZZ_CHECK(seen.code == expected.code && seen.param1 == expected.param1 && seen.param2 == expected.param2,
                       "event %zu: %ld (%lx), model %ld (%lx)", i, static_cast<long>(seen.code),
                       static_cast<long>(seen.param1), static_cast<long>(expected.code),
                       static_cast<long>(expected.param1));
        }
    }

    void Abort(HRESULT hrEvent) { m_expectedEvents.push_back({EC_ERRORABORT, static_cast<LONG_PTR>(hrEvent), 0}); }

    // --- Statistics and unit records (ITarvelin2) --------------------------

    void ResetStatistics(int p)
    {
        m_pins[p].stats = TarvelinPinStatistics();
        m_pins[p].stats.cbSize = sizeof(TarvelinPinStatistics);
        m_pins[p].stats.lastError = S_OK;
    }

    // One Receive's figures; after it, the unit record it made, if any.
    void CountReceive(int p, const Expectation& e)
    {
        TarvelinPinStatistics& s = m_pins[p].stats;
        ++s.samplesReceived;
        if (FAILED(e.hr)) {
            ++s.samplesRefused;
            s.lastError = e.hr;
        } else if (!e.used && e.kind == Expectation::kNothing) {
            ++s.samplesDropped;
        }
    }

    void CheckStatistics()
    {
        for (int p = 0; p < 3; ++p) {
            TarvelinPinStatistics seen;
            std::memset(&seen, 0xAB, sizeof(seen));
            seen.cbSize = sizeof(seen);
            FUZZ_CHECK(m_pFilter->GetPinStatistics(static_cast<ULONG>(p), &seen) == S_OK, "GetPinStatistics");
            const TarvelinPinStatistics& m = m_pins[p].stats;
            const auto n = [](ULONGLONG v) { return static_cast<unsigned long long>(v); };
            FUZZ_CHECK(seen.cbSize == sizeof(seen) && seen.reserved == 0 && seen.samplesReceived == m.samplesReceived &&
                           seen.samplesRefused == m.samplesRefused && seen.samplesDropped == m.samplesDropped &&
                           seen.unitsDelivered == m.unitsDelivered && seen.bytesDelivered == m.bytesDelivered &&
                           seen.unitsLate == 0 && seen.endOfStreams == m.endOfStreams && seen.callbackExceptions == 0 &&
                           seen.lastError == m.lastError,
                       "%s: statistics received %llu refused %llu dropped %llu units %llu bytes %llu late %llu ends "
                       "%llu exceptions %llu error %08x; model %llu %llu %llu %llu %llu 0 %llu 0 %08x",
                       kPinNames[p], n(seen.samplesReceived), n(seen.samplesRefused), n(seen.samplesDropped),
                       n(seen.unitsDelivered), n(seen.bytesDelivered), n(seen.unitsLate), n(seen.endOfStreams),
                       n(seen.callbackExceptions), static_cast<unsigned>(seen.lastError), n(m.samplesReceived),
                       n(m.samplesRefused), n(m.samplesDropped), n(m.unitsDelivered), n(m.bytesDelivered),
                       n(m.endOfStreams), static_cast<unsigned>(m.lastError));
            FUZZ_CHECK(Units(p).ends == m_expectedEnds[p], "%s: %zu end-of-stream records, model %zu", kPinNames[p],
                       Units(p).ends, m_expectedEnds[p]);
        }
    }

    // The unit record of a unit handed on: the same bytes as the sample
    // callback's (or as it would have had), numbered, flagged and described.
    void CheckUnitRecord(int p, size_t recordsBefore, const Expectation& e, const uint8_t* expected, size_t length)
    {
        PinModel& pin = m_pins[p];
        const UnitRecords& records = Units(p);
        const bool delivered = e.kind != Expectation::kNothing;
        FUZZ_CHECK(records.data == recordsBefore + (delivered ? 1 : 0),
                   "%s: %zu unit records for one Receive, model %d", kPinNames[p], records.data - recordsBefore,
                   delivered ? 1 : 0);
        if (!delivered) {
            return;
        }
        const TarvelinUnit& u = records.last;
        const ULONG flags = pin.formatChanged ? TARVELIN_FORMAT_CHANGED : 0;
        const model::UnitFormat format =
            p == kRecv ? pin.recvUnits : model::DescribeUnits(pin.info.subtype, pin.info.width, pin.info.height);
        FUZZ_CHECK(u.cbSize == sizeof(TarvelinUnit) && u.pin == static_cast<ULONG>(p) &&
                       u.kind == TARVELIN_UNIT_SAMPLE && u.reserved == 0 && u.start == 0 && u.stop == 0,
                   "%s: unit record size %u pin %u kind %u", kPinNames[p], static_cast<unsigned>(u.cbSize),
                   static_cast<unsigned>(u.pin), static_cast<unsigned>(u.kind));
        FUZZ_CHECK(u.sequence == pin.stats.unitsDelivered && u.flags == flags,
                   "%s: unit record number %u flags %x, model %llu flags %x", kPinNames[p],
                   static_cast<unsigned>(u.sequence), static_cast<unsigned>(u.flags),
                   static_cast<unsigned long long>(pin.stats.unitsDelivered), static_cast<unsigned>(flags));
        FUZZ_CHECK(model::Is(u.subtype, format.subtype) && u.width == format.width && u.height == format.height &&
                       u.stride == format.stride,
                   "%s: unit record sub %08x %d x %d stride %d, model sub %08x %d x %d stride %d", kPinNames[p],
                   static_cast<unsigned>(u.subtype.Data1), static_cast<int>(u.width), static_cast<int>(u.height),
                   static_cast<int>(u.stride), static_cast<unsigned>(format.subtype.Data1),
                   static_cast<int>(format.width), static_cast<int>(format.height), static_cast<int>(format.stride));
        const std::vector<uint8_t>& bytes = Shared().unitBytes;
        FUZZ_CHECK(static_cast<size_t>(u.length) == length && bytes.size() == length,
                   "%s: unit record of %d bytes, model %zu", kPinNames[p], static_cast<int>(u.length), length);
        const size_t at = fuzz::FirstDifference(bytes.data(), expected, length);
        FUZZ_CHECK(at == length, "%s: unit record byte %zu of %zu differs from the unit's", kPinNames[p], at, length);
        pin.formatChanged = false;
        ++pin.stats.unitsDelivered;
        pin.stats.bytesDelivered += length;
    }

    // --- Host registrations ----------------------------------------------

    void Register(fuzz::Reader& in)
    {
        const int p = in.U8() % 3;
        const uint8_t mode = in.U8();
        PinModel& pin = m_pins[p];
        static const struct {
            bool function;
            int context;  // -1: null
        } kModes[4] = {{true, 0}, {true, -1}, {false, 0}, {true, 1}};
        pin.sampleFunction = kModes[mode & 3].function;
        pin.sampleContext = kModes[mode & 3].context < 0 ? nullptr : &m_contexts[p][kModes[mode & 3].context];
        SampleCallback callback = pin.sampleFunction ? RecordSample : nullptr;
        HRESULT hr = p == kCapture   ? m_pFilter->SetCaptureCallback(callback, pin.sampleContext)
                     : p == kPreview ? m_pFilter->SetPreviewCallback(callback, pin.sampleContext)
                                     : m_pFilter->SetRecvCallback(callback, pin.sampleContext);
        FUZZ_CHECK(hr == S_OK, "sample callback registration");
        if (p != kRecv && (mode & 4)) {
            pin.formatFunction = (mode & 8) == 0;
            pin.formatContext = (mode & 16) ? nullptr : &m_contexts[p][2];
            FormatCallback format = pin.formatFunction ? RecordFormat : nullptr;
            hr = p == kCapture ? m_pFilter->SetCaptureFormatCallback(format, pin.formatContext)
                               : m_pFilter->SetPreviewFormatCallback(format, pin.formatContext);
            FUZZ_CHECK(hr == S_OK, "format callback registration");
        }
    }

    void SetRequired(fuzz::Reader& in)
    {
        const int p = in.U8() % 2;
        const uint8_t selector = in.U8();
        model::Required& r = m_pins[p].required;
        switch (selector & 3) {
            case 0:
                r.width = kSizes[(selector >> 3) & 15][0];
                r.height = kSizes[(selector >> 3) & 15][1];
                break;
            case 1:
                r.width = static_cast<int8_t>(in.U8());
                r.height = static_cast<int8_t>(in.U8());
                break;
            case 2:
                r.width = 4 * (in.U8() % 48 + 1);
                r.height = 2 * (in.U8() % 36 + 1);
                break;
            default:
                r.width = in.I32() % 2049;
                r.height = in.I32() % 2049;
                break;
        }
        r.frameRate = (selector & 4) ? in.I32() : 30;
        const HRESULT hr = p == kCapture ? m_pFilter->SetCaptureFormat(r.width, r.height, r.frameRate)
                                         : m_pFilter->SetPreviewFormat(r.width, r.height, r.frameRate);
        FUZZ_CHECK(hr == S_OK, "required format");
    }

    // --- Connections -------------------------------------------------------

    void Connect(fuzz::Reader& in)
    {
        const int p = in.U8() % 3;
        const uint8_t flags = in.U8();
        PinModel& pin = m_pins[p];
        IPin* pPin = m_pFilter->GetPin(p);
        if (flags & 1) {
            FUZZ_CHECK(m_pFilter->Stop() == S_OK, "Stop");
            ModelStop();
        }
        if (pin.connected) {
            const HRESULT hr = m_sources[p].Pin().DisconnectBoth();
            const HRESULT expected = m_state == State_Stopped ? S_OK : VFW_E_NOT_STOPPED;
            FUZZ_CHECK(hr == expected, "%s: disconnection %08x, expected %08x", kPinNames[p], static_cast<unsigned>(hr),
                       static_cast<unsigned>(expected));
            if (hr == S_OK) {
                Disconnected(p);
            }
        } else {
            const HRESULT hr = pPin->Disconnect();
            const HRESULT expected = m_state == State_Stopped ? S_FALSE : VFW_E_NOT_STOPPED;
            FUZZ_CHECK(hr == expected, "%s: disconnection of no connection %08x", kPinNames[p],
                       static_cast<unsigned>(hr));
        }
        if (flags & 2) {
            return;
        }
        const Name& name = kNames[(flags >> 2) & 7];
        m_sources[p].SetName(name.text);
        model::OwnedType offered = DecodeConnectionType(in, p);
        const AM_MEDIA_TYPE& mt = offered.mt();

        const LONG reqWidth = p == kRecv ? 0 : pin.required.width;
        const LONG reqHeight = p == kRecv ? 0 : pin.required.height;
        const HRESULT accepted = model::Accept(static_cast<model::Pin>(p), mt, reqWidth, reqHeight);
        HRESULT expected = S_OK;
        if (pin.connected) {
            expected = VFW_E_ALREADY_CONNECTED;
        } else if (m_state != State_Stopped) {
            expected = VFW_E_NOT_STOPPED;
        } else if (accepted != S_OK) {
            expected = accepted == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : accepted;
        }
        if (expected == S_OK) {
            const model::BlockFields block = model::ReadBlock(mt);
            int64_t buffer = 0;
            if (p == kCapture && model::Converts(kCapture, mt)) {
                buffer = model::PlanarFrameBytes(reqWidth, reqHeight);
            } else if (p == kPreview && model::Converts(kPreview, mt)) {
                buffer = model::Yuy2FrameBytes(block.width, block.height);
            }
            if (buffer > kLargestBuffer) {
                return;
            }
        }
        const size_t reportsBefore = Reports().size();
        // A connection of an unconnected pin starts its figures again; one
        // refused leaves them as they were.
        const bool fresh = !pin.connected;
        const TarvelinPinStatistics before = pin.stats;
        if (fresh) {
            ResetStatistics(p);
        }
        const HRESULT hr = m_sources[p].Pin().ConnectTo(pPin, &mt);
        if (fresh && FAILED(hr)) {
            pin.stats = before;
        }
        FUZZ_CHECK(hr == expected, "%s: connection %08x, model %08x (sub %08x format %08x cb %u, required %d x %d)",
                   kPinNames[p], static_cast<unsigned>(hr), static_cast<unsigned>(expected),
                   static_cast<unsigned>(mt.subtype.Data1), static_cast<unsigned>(mt.formattype.Data1),
                   static_cast<unsigned>(mt.cbFormat), static_cast<int>(reqWidth), static_cast<int>(reqHeight));
        if (Tracing()) {
            std::fprintf(stderr, "  %s connection (sub %08x, format %08x, required %d x %d): %08x\n", kPinNames[p],
                         static_cast<unsigned>(mt.subtype.Data1), static_cast<unsigned>(mt.formattype.Data1),
                         static_cast<int>(reqWidth), static_cast<int>(reqHeight), static_cast<unsigned>(hr));
        }
        bool report = false;
        VideoFormatInfo info{};
        if (hr == S_OK) {
            pin.connected = true;
            pin.formatChanged = true;
            pin.recvUnits = model::DescribeRecvUnits(mt);
            pin.connection = model::OwnedType::Kept(mt);
            if (p != kRecv) {
                const bool device = p == kCapture && name.device;
                info = model::Report(static_cast<model::Pin>(p), pin.info, mt, pin.required, device);
                pin.info = info;
                pin.connectionDefaults = pin.required;
                pin.streaming = model::OwnedType::Kept(mt);
                pin.streamingKnown = true;
                pin.converts = model::Converts(static_cast<model::Pin>(p), mt, device);
                pin.fromNv12 = pin.converts && p == kCapture && model::Is(mt.subtype, model::kNV12);
                report = true;
            }
            if (p == kCapture) {
                m_device = name.device;
                pin.assembled->clear();
                pin.discarding = false;
            }
        }
        CheckReports(p, reportsBefore, report, info);
    }

    void Disconnected(int p)
    {
        PinModel& pin = m_pins[p];
        pin.connected = false;
        pin.streamingKnown = false;
        if (p == kCapture) {
            m_device = false;
            pin.assembled->clear();
        }
    }

    model::OwnedType DecodeConnectionType(fuzz::Reader& in, int p)
    {
        const uint8_t shape = in.U8();
        const int kind = (shape & 7) % 5;
        if (kind == 4) {
            const LONG width = p == kRecv ? 64 : m_pins[p].required.width;
            const LONG height = p == kRecv ? 48 : m_pins[p].required.height;
            return model::DecodeType(in, width, height);
        }
        const GUID subtype =
            model::PickGuid(in, model::kSubtypes, sizeof(model::kSubtypes) / sizeof(model::kSubtypes[0]));
        const REFERENCE_TIME duration = (shape & 8) ? in.I64() : 333333;
        LONG width = 0;
        LONG height = 0;
        if (p == kRecv) {
            width = 2 * (in.U8() % 80);
            height = 2 * (in.U8() % 60);
        } else {
            width = m_pins[p].required.width;
            height = m_pins[p].required.height;
        }
        switch (kind) {
            case 0:
                return model::OwnedType::Handed(*testsupport::VideoInfo(subtype, width, height, duration));
            case 1:
                return model::OwnedType::Handed(*testsupport::VideoInfo2(subtype, width, height, duration));
            case 2:
                return model::OwnedType::Handed(*testsupport::NoFormat(subtype));
            default:
                return model::OwnedType::Handed(*testsupport::Mpeg2Video(subtype, width, height, duration));
        }
    }

    void CheckReports(int p, size_t before, bool report, const VideoFormatInfo& info)
    {
        const PinModel& pin = m_pins[p];
        const size_t expected = report && pin.formatFunction ? 1 : 0;
        FUZZ_CHECK(Reports().size() == before + expected, "%s: %zu reports, model %zu", kPinNames[p],
                   Reports().size() - before, expected);
        if (expected == 1) {
            const ReportSeen& seen = Reports().back();
            FUZZ_CHECK(seen.size == 44 && seen.context == pin.formatContext, "%s: report size %d or context",
                       kPinNames[p], seen.size);
            FUZZ_CHECK(model::SameRecord(seen.info, info),
                       "%s: report %d x %d @ %d sub %08x, model %d x %d @ %d sub %08x", kPinNames[p],
                       static_cast<int>(seen.info.width), static_cast<int>(seen.info.height),
                       static_cast<int>(seen.info.frameRate), static_cast<unsigned>(seen.info.subtype.Data1),
                       static_cast<int>(info.width), static_cast<int>(info.height), static_cast<int>(info.frameRate),
                       static_cast<unsigned>(info.subtype.Data1));
        }
    }

    // --- Samples ---------------------------------------------------------------

    int64_t PlanarFrame(int p) const { return model::PlanarFrameBytes(m_pins[p].info.width, m_pins[p].info.height); }
    int64_t RgbFrame(int p, bool padded) const
    {
        const int64_t width = m_pins[p].info.width;
        const int64_t height = m_pins[p].info.height;
        const int64_t pitch = padded ? (width * 3 + 3) & ~int64_t{3} : width * 3;
        return pitch * (height < 0 ? -height : height);
    }

    void Sample(fuzz::Reader& in)
    {
        const int p = in.U8() % 3;
        const uint8_t sizeSelector = in.U8();
        int64_t size = 0;
        switch (sizeSelector % 6) {
            case 0:
                size = in.U8();
                break;
            case 1:
                size = in.U16();
                break;
            case 2:
                size = PlanarFrame(p) + static_cast<int8_t>(in.U8());
                break;
            case 3:
                size = RgbFrame(p, true) + static_cast<int8_t>(in.U8());
                break;
            case 4:
                size = RgbFrame(p, false) + static_cast<int8_t>(in.U8());
                break;
            default:
                // Around a whole unit, where the assembly runs out of room.
                size = kUnitBytes + static_cast<int16_t>(in.U16());
                break;
        }
        size = std::max<int64_t>(0, std::min(size, kLargestSample));
        const uint8_t lengthSelector = in.U8();
        int64_t actual = size;
        switch (lengthSelector % 5) {
            case 2:
                actual = size + 1 + in.U16();
                break;
            case 3:
                actual = in.I32();
                break;
            case 4:
                actual = in.U16() % (size + 1);
                break;
            default:
                break;
        }
        const uint8_t flags = in.U8();
        PinModel& pin = m_pins[p];
        model::OwnedType attached;
        bool hasType = false;
        if (flags & 4) {
            attached =
                model::DecodeType(in, p == kRecv ? 64 : pin.required.width, p == kRecv ? 48 : pin.required.height);
            hasType = true;
        } else if ((flags & 8) && pin.connected) {
            attached = model::OwnedType::Handed(pin.connection.mt());
            hasType = true;
        } else if ((flags & 16) && pin.streamingKnown) {
            attached = model::OwnedType::Handed(pin.streaming.mt());
            hasType = true;
        }
        const uint32_t seed = in.U32();
        const bool nullSample = (flags & 32) != 0;

        // A heap block of its own, or the end of the shared one.
        std::unique_ptr<BYTE[]> own;
        BYTE* memory = nullptr;
        if (size <= kSmallSample) {
            const size_t offset = AlignedSamples() ? 0 : flags >> 6;
            own.reset(new BYTE[static_cast<size_t>(size) + offset]);
            memory = own.get() + offset;
        } else {
            const int64_t start = kLargestSample - size;
            memory = Shared().arena.get() + (AlignedSamples() ? start & ~int64_t{7} : start);
        }
        fuzz::FillBytes(memory, static_cast<size_t>(size), seed);
        std::vector<uint8_t>& original = Shared().original;
        original.assign(memory, memory + size);
        testsupport::TestSample sample(memory, static_cast<LONG>(size));
        sample.ForceLength(static_cast<LONG>(actual));
        sample.SetPreroll((flags & 1) ? TRUE : FALSE);
        if (flags & 2) {
            sample.FailGetPointer(E_FAIL);
        }
        if (hasType) {
            sample.ForceMediaType(&attached.mt());
        }

        const LONG length = static_cast<LONG>(std::min<int64_t>(actual, size));
        const Expectation e = nullSample ? PredictNull(p)
                                         : Predict(p, hasType ? &attached.mt() : nullptr, original.data(), length,
                                                   (flags & 2) != 0, (flags & 1) != 0);
        const size_t deliveriesBefore = Delivered().count;
        const size_t reportsBefore = Reports().size();
        const size_t recordsBefore = Units(p).data;
        const HRESULT hr = m_inputs[p]->Receive(nullSample ? nullptr : &sample);
        FUZZ_CHECK(hr == e.hr, "%s: Receive %08x, model %08x (size %lld, actual %lld, flags %02x)", kPinNames[p],
                   static_cast<unsigned>(hr), static_cast<unsigned>(e.hr), static_cast<long long>(size),
                   static_cast<long long>(actual), flags);
        FUZZ_CHECK(sample.RefCount() == 0, "%s: sample references left: %d", kPinNames[p],
                   static_cast<int>(sample.RefCount()));
        FUZZ_CHECK(fuzz::FirstDifference(original.data(), memory, original.size()) == original.size(),
                   "%s: the sample was written to", kPinNames[p]);
        CheckReports(p, reportsBefore, e.report, e.info);
        CountReceive(p, e);
        if (e.kind == Expectation::kSampleBytes) {
            CheckUnitRecord(p, recordsBefore, e, original.data(), static_cast<size_t>(e.length));
        } else {
            CheckUnitRecord(p, recordsBefore, e, e.bytes.data(), e.bytes.size());
        }

        const size_t calls = Delivered().count - deliveriesBefore;
        const std::vector<uint8_t>& delivered = Shared().delivered;
        if (Tracing()) {
            std::fprintf(stderr,
                         "  %s sample of %lld (actual %lld, flags %02x): %08x, %zu callback(s) of %zu bytes%s\n",
                         kPinNames[p], static_cast<long long>(size), static_cast<long long>(actual), flags,
                         static_cast<unsigned>(hr), calls, calls ? delivered.size() : size_t{0},
                         e.kind == Expectation::kPinBytes ? " (pin buffer)" : "");
        }
        FUZZ_CHECK(calls <= 1, "%s: %zu callbacks for one Receive", kPinNames[p], calls);
        const bool delivers = e.kind != Expectation::kNothing && pin.sampleFunction && pin.sampleContext;
        FUZZ_CHECK(calls == (delivers ? 1u : 0u), "%s: %zu callbacks, model %d (kind %d, size %lld, length %d)",
                   kPinNames[p], calls, delivers ? 1 : 0, static_cast<int>(e.kind), static_cast<long long>(size),
                   static_cast<int>(length));
        if (calls == 0) {
            return;
        }
        const Deliveries& d = Delivered();
        FUZZ_CHECK(d.context == pin.sampleContext, "%s: callback context of another registration", kPinNames[p]);
        const bool inSample = d.pointer >= memory && d.pointer < memory + size;
        if (e.kind == Expectation::kSampleBytes) {
            FUZZ_CHECK(d.pointer == memory, "%s: pass-through not from the sample's start", kPinNames[p]);
            FUZZ_CHECK(delivered.size() <= static_cast<size_t>(size), "%s: %zu bytes handed on from a sample of %lld",
                       kPinNames[p], delivered.size(), static_cast<long long>(size));
            FUZZ_CHECK(delivered.size() == static_cast<size_t>(e.length), "%s: pass-through of %zu bytes, model %d",
                       kPinNames[p], delivered.size(), static_cast<int>(e.length));
            FUZZ_CHECK(fuzz::FirstDifference(delivered.data(), original.data(), delivered.size()) == delivered.size(),
                       "%s: pass-through bytes differ", kPinNames[p]);
        } else {
            FUZZ_CHECK(!inSample, "%s: a unit of the pin's own inside the sample", kPinNames[p]);
            if (e.deviceUnit) {
                FUZZ_CHECK(delivered.size() <= static_cast<size_t>(kUnitBytes), "%s: device unit of %zu bytes",
                           kPinNames[p], delivered.size());
            }
            FUZZ_CHECK(delivered.size() == e.bytes.size(), "%s: unit of %zu bytes, model %zu (device %d)", kPinNames[p],
                       delivered.size(), e.bytes.size(), e.deviceUnit ? 1 : 0);
            const size_t at = fuzz::FirstDifference(delivered.data(), e.bytes.data(), delivered.size());
            FUZZ_CHECK(at == delivered.size(), "%s: unit byte %zu of %zu is %u, model %u (device %d)", kPinNames[p], at,
                       delivered.size(), delivered[at], e.bytes[at], e.deviceUnit ? 1 : 0);
        }
    }

    Expectation PredictNull(int p)
    {
        Expectation e;
        // A null sample is a pointer error wherever it gets past the stopped
        // check, connected or not.
        e.hr = m_state == State_Stopped && p != kRecv ? E_FAIL : E_POINTER;
        return e;
    }

    // The model of one Receive; updates the pin's model as the pin updates itself.
    Expectation Predict(int p, const AM_MEDIA_TYPE* pAttached, const uint8_t* bytes, LONG length, bool pointerFails,
                        bool preroll)
    {
        Expectation e;
        PinModel& pin = m_pins[p];
        if (m_state == State_Stopped) {
            e.hr = p == kRecv ? VFW_E_WRONG_STATE : E_FAIL;
            return e;
        }
        if (!pin.connected) {
            e.hr = VFW_E_NOT_CONNECTED;
            return e;
        }
        if (pin.flushing) {
            e.hr = S_FALSE;
            return e;
        }
        if (m_endOfStream & (1u << p)) {
            e.hr = VFW_E_SAMPLE_REJECTED_EOS;
            return e;
        }
        if (pin.runtimeError) {
            e.hr = VFW_E_RUNTIME_ERROR;
            return e;
        }
        if (pAttached) {
            // What the pin is handed: a copy of the sample's type.
            const model::OwnedType handed = model::OwnedType::Handed(*pAttached);
            const AM_MEDIA_TYPE& t = handed.mt();
            const bool isLastStreamed = p != kRecv && pin.streamingKnown && model::SameType(t, pin.streaming.mt());
            const bool streamed = model::SameType(t, pin.connection.mt()) || isLastStreamed;
            if (!streamed &&
                model::Accept(static_cast<model::Pin>(p), t, pin.required.width, pin.required.height) != S_OK) {
                pin.runtimeError = true;
                Abort(VFW_E_TYPE_NOT_ACCEPTED);
                e.hr = VFW_E_INVALIDMEDIATYPE;
                return e;
            }
            if (p != kRecv && !isLastStreamed) {
                const bool device = p == kCapture && m_device;
                const VideoFormatInfo info =
                    model::Report(static_cast<model::Pin>(p), pin.info, t, pin.connectionDefaults, device);
                const bool converts = model::Converts(static_cast<model::Pin>(p), t, device);
                const bool fits = !converts || (p == kCapture ? model::PlanarFrameBytes(info.width, info.height) != 0
                                                              : model::Yuy2FrameBytes(info.width, info.height) != 0);
                if (!fits) {
                    pin.runtimeError = true;
                    Abort(VFW_E_TYPE_NOT_ACCEPTED);
                    e.hr = VFW_E_TYPE_NOT_ACCEPTED;
                    return e;
                }
                // The rest of a unit begun under the old type is dropped.
                if (p == kCapture && (!pin.assembled->empty() || pin.discarding)) {
                    pin.assembled->clear();
                    pin.discarding = true;
                }
                pin.converts = converts;
                pin.fromNv12 = converts && p == kCapture && model::Is(t.subtype, model::kNV12);
                pin.info = info;
                pin.streaming = model::OwnedType::Kept(t);
                pin.streamingKnown = true;
                pin.formatChanged = true;
                e.report = true;
                e.info = info;
            }
            // The recv pin takes every type a sample announces as its units' format.
            if (p == kRecv) {
                pin.formatChanged = true;
                pin.recvUnits = model::DescribeRecvUnits(t);
            }
        }
        e.hr = S_OK;
        if (length <= 0 || pointerFails) {
            return e;
        }
        if (p == kCapture && pin.unitFlushed) {
            // What a flush made stale is dropped when the next unit forms.
            pin.unitFlushed = false;
            pin.assembled->clear();
            pin.discarding = false;
        }
        if (p == kRecv) {
            e.kind = Expectation::kSampleBytes;
            e.length = length;
        } else if (p == kPreview) {
            if (pin.converts) {
                Convert(pin, bytes, length, &e);
            } else {
                e.kind = Expectation::kSampleBytes;
                e.length = length;
            }
        } else if (m_device) {
            Fragment(pin, bytes, length, preroll, &e);
        } else {
            Unit(pin, bytes, length, &e);
        }
        return e;
    }

    // A whole frame re-ordered or converted, or the sample as it came.
    static void Unit(PinModel& pin, const uint8_t* bytes, LONG length, Expectation* e)
    {
        pin.assembled->clear();
        if (!pin.converts) {
            e->kind = Expectation::kSampleBytes;
            e->length = length;
            return;
        }
        const int64_t frame = model::PlanarFrameBytes(pin.info.width, pin.info.height);
        if (frame == 0 || length < frame) {
            return;
        }
        e->kind = Expectation::kPinBytes;
        if (pin.fromNv12) {
            SplitPairs(&e->bytes, bytes, pin.info.width, pin.info.height);
        } else {
            Reorder(&e->bytes, bytes, pin.info.width, pin.info.height);
        }
    }

    // Fragments are assembled until one that is not preroll closes the unit.
    // A fragment that does not fit ends the unit: a preroll one discards it up
    // to its end, a closing one is handed on by itself.
    void Fragment(PinModel& pin, const uint8_t* bytes, LONG length, bool preroll, Expectation* e)
    {
        if (pin.discarding) {
            pin.discarding = preroll;
            return;
        }
        if (length <= kUnitBytes - static_cast<LONG>(pin.assembled->size())) {
            e->used = true;
            pin.assembled->insert(pin.assembled->end(), bytes, bytes + length);
            if (!preroll) {
                e->kind = Expectation::kPinBytes;
                e->bytes.assign(pin.assembled->begin(), pin.assembled->end());
                e->deviceUnit = true;
                pin.assembled->clear();
            }
            return;
        }
        pin.assembled->clear();
        if (preroll) {
            pin.discarding = true;
            return;
        }
        Unit(pin, bytes, length, e);
    }

    // An RGB24 frame converted into top-down YUY2, read with 4-byte padded
    // rows when the sample holds them, else with packed rows.
    static void Convert(const PinModel& pin, const uint8_t* bytes, LONG length, Expectation* e)
    {
        const LONG width = pin.info.width;
        const LONG height = pin.info.height;
        const int64_t output = model::Yuy2FrameBytes(width, height);
        if (output == 0) {
            return;
        }
        const int64_t rows = height < 0 ? -int64_t{height} : height;
        const int64_t packed = int64_t{width} * 3;
        const int64_t padded = (packed + 3) / 4 * 4;
        int64_t pitch = 0;
        if (length >= padded * rows) {
            pitch = padded;
        } else if (length >= packed * rows) {
            pitch = packed;
        } else {
            return;
        }
        e->kind = Expectation::kPinBytes;
        e->bytes.assign(static_cast<size_t>(output), 0);
        for (int64_t k = 0; k < rows; ++k) {
            const int64_t row = height > 0 ? rows - 1 - k : k;
            model::Yuy2Row(bytes + row * pitch, e->bytes.data() + k * width * 2, width);
        }
    }

    testsupport::TestGraph m_graph;
    testsupport::TestSourceFilter m_sources[3];
    CTarvelin* m_pFilter = nullptr;
    IMemInputPin* m_inputs[3] = {};
    PinModel m_pins[3];
    int m_contexts[3][3] = {};
    FILTER_STATE m_state = State_Stopped;
    bool m_device = false;
    unsigned m_endOfStream = 0;
    bool m_completionSent = false;
    int m_completesSinceReset = 0;
    size_t m_eventsSeen = 0;
    int m_pinIndex[3] = {};         // the unit callbacks' contexts
    size_t m_expectedEnds[3] = {};  // end-of-stream records
    std::vector<testsupport::GraphEvent> m_expectedEvents;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::native::ResetAll();
    Delivered() = Deliveries();
    Reports().clear();
    fuzz::Reader in(data, size);
    {
        Harness harness;
        for (int step = 0; step < 64 && !in.Empty(); ++step) {
            harness.Step(in);
        }
        harness.TearDown();
    }
    Reports().clear();
    return 0;
}
