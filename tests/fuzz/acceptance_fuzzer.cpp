// Every pin's acceptance check, connection and format report on arbitrary
// media types, held to the model in media_model.h.
//
// Input: records until the input is used up (at most 16), each
//   u8 pin (% 3)
//   u8 required: bits 0-1 how the required size is set (kept, from a list
//      of sizes indexed by bits 2-5, two signed bytes, two 32-bit values);
//      bit 6: the frame rate is a 32-bit value from the input, else 30
//   u8 action: bit 0 connect through the test source; bit 1 the capture
//      source is named as the encoder device; bit 2 the format callback
//      gets a null context
//   a media type (model::DecodeType)
// For each: CheckMediaType and QueryAccept against the model; when asked,
// ReceiveConnection through the test source with the answer the base class
// makes of the check, the one format report and the connection's type; then
// the disconnection. After the input: the filter is released and the module
// holds no object and no task memory.
#include "filter/tarvelin_filter.h"
#include "platform/basepin.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/media_model.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_source.h"

#include <cinttypes>
#include <vector>

namespace {

using model::RecordFormat;
using model::Reports;
using model::ReportSeen;

// The entries straddle the limits of the two converting layouts. 6 x 4 is even but no multiple of
// 4, so it suits RGB24 on the preview pin and not YV12 on the capture pin; 64 x -48 likewise, as
// only the YUY2 conversion takes a negative height. 65536 x 32768 is 2^31 pixels, one more than
// kLargestFrame, and suits neither.
const LONG kSizes[16][2] = {{1280, 720}, {640, 480}, {64, 48},  {8, 2},        {6, 4}, {4, 2},
                            {2, 2},      {63, 47},   {-64, 48}, {64, -48},     {0, 0}, {1282, 720},
                            {1280, 721}, {0, 2},     {2, 0},    {65536, 32768}};

// A connection's buffer is only made when it stays below this.
constexpr int64_t kLargestBuffer = 64 << 20;

const char* PinName(int pin) { return pin == 0 ? "capture" : pin == 1 ? "preview" : "recv"; }

// Only the first field of each identifier is printed, so a near miss that differs in a later byte
// looks like the known identifier. A null or too short block shows as readable 0 with a size of 0
// x 0.
void Describe(char* out, size_t capacity, const AM_MEDIA_TYPE& mt, LONG width, LONG height)
{
    const model::BlockFields block = model::ReadBlock(mt);
    std::snprintf(out, capacity,
                  "major %08" PRIx32 " sub %08" PRIx32 " format %08" PRIx32
                  " cb %u block %s (readable %d: %d x %d) "
                  "required %d x %d",
                  static_cast<uint32_t>(mt.majortype.Data1), static_cast<uint32_t>(mt.subtype.Data1),
                  static_cast<uint32_t>(mt.formattype.Data1), static_cast<unsigned>(mt.cbFormat),
                  mt.pbFormat ? "present" : "null", block.readable ? 1 : 0, static_cast<int>(block.width),
                  static_cast<int>(block.height), static_cast<int>(width), static_cast<int>(height));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::native::ResetAll();
    Reports().clear();
    fuzz::Reader in(data, size);

    testsupport::TestGraph graph;
    testsupport::TestSourceFilter sources[3] = {testsupport::TestSourceFilter(L"Capture Source"),
                                                testsupport::TestSourceFilter(L"Preview Source"),
                                                testsupport::TestSourceFilter(L"Recv Source")};
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    FUZZ_CHECK(pFilter && hr == S_OK, "filter creation: %08x", static_cast<unsigned>(hr));
    pFilter->NonDelegatingAddRef();
    FUZZ_CHECK(graph.AddFilter(pFilter, L"Sink") == S_OK, "AddFilter");
    ITarvelin* pControl = pFilter;
    int contexts[2] = {};

    model::Required required[2];
    VideoFormatInfo previous[2];
    std::memset(previous, 0, sizeof(previous));

    for (int pin = 0; pin < 3; ++pin) {
        FUZZ_CHECK(pFilter->GetPin(pin)->CheckMediaType(nullptr) == E_POINTER, "%s: null type", PinName(pin));
    }

    for (int record = 0; record < 16 && !in.Empty(); ++record) {
        const int pin = in.U8() % 3;
        const uint8_t requiredSelector = in.U8();
        const uint8_t action = in.U8();
        if (pin != model::kRecv) {
            model::Required& r = required[pin];
            switch (requiredSelector & 3) {
                case 1:
                    r.width = kSizes[(requiredSelector >> 2) & 15][0];
                    r.height = kSizes[(requiredSelector >> 2) & 15][1];
                    break;
                case 2:
                    r.width = static_cast<int8_t>(in.U8());
                    r.height = static_cast<int8_t>(in.U8());
                    break;
                case 3:
                    r.width = in.I32();
                    r.height = in.I32();
                    break;
                default:
                    break;
            }
            r.frameRate = (requiredSelector & 0x40) ? in.I32() : 30;
            if (pin == model::kCapture) {
                FUZZ_CHECK(pControl->SetCaptureFormat(r.width, r.height, r.frameRate) == S_OK, "SetCaptureFormat");
            } else {
                FUZZ_CHECK(pControl->SetPreviewFormat(r.width, r.height, r.frameRate) == S_OK, "SetPreviewFormat");
            }
            void* context = (action & 4) ? nullptr : &contexts[pin];
            if (pin == model::kCapture) {
                pControl->SetCaptureFormatCallback(RecordFormat, context);
            } else {
                pControl->SetPreviewFormatCallback(RecordFormat, context);
            }
        }
        const LONG reqWidth = pin == model::kRecv ? 0 : required[pin].width;
        const LONG reqHeight = pin == model::kRecv ? 0 : required[pin].height;
        model::OwnedType offered = model::DecodeType(in, reqWidth, reqHeight);
        const AM_MEDIA_TYPE& mt = offered.mt();
        const uint64_t blockHash = mt.pbFormat ? fuzz::Hash(mt.pbFormat, mt.cbFormat) : 0;
        char what[256];
        Describe(what, sizeof(what), mt, reqWidth, reqHeight);

        CBasePin* pPin = pFilter->GetPin(pin);
        const HRESULT expected = model::Accept(static_cast<model::Pin>(pin), mt, reqWidth, reqHeight);
        const HRESULT checked = pPin->CheckMediaType(static_cast<const CMediaType*>(&mt));
        FUZZ_CHECK(checked == expected, "%s CheckMediaType %08x, model %08x: %s", PinName(pin),
                   static_cast<unsigned>(checked), static_cast<unsigned>(expected), what);
        const HRESULT accepted = pPin->QueryAccept(&mt);
        FUZZ_CHECK(accepted == (expected == S_OK ? S_OK : S_FALSE), "%s QueryAccept %08x: %s", PinName(pin),
                   static_cast<unsigned>(accepted), what);

        if (!(action & 1)) {
            continue;
        }
        // The buffer a converting connection makes.
        const model::BlockFields block = model::ReadBlock(mt);
        int64_t buffer = 0;
        if (pin == model::kCapture && model::Converts(model::kCapture, mt)) {
            buffer = model::PlanarFrameBytes(reqWidth, reqHeight);
        } else if (pin == model::kPreview && model::Converts(model::kPreview, mt)) {
            buffer = model::Yuy2FrameBytes(block.width, block.height);
        }
        if (buffer > kLargestBuffer) {
            continue;
        }
        const bool device = pin == model::kCapture && (action & 2);
        sources[pin].SetName(device ? L"Nubrix AVStream Device" : L"Source");
        sources[pin].Pin().SetAllocatorRequest(1, 16);
        const size_t reportsBefore = Reports().size();
        const HRESULT connected = sources[pin].Pin().ConnectTo(pPin, &mt);
        const HRESULT expectedConnection = expected == S_OK           ? S_OK
                                           : expected == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED
                                                                      : expected;
        FUZZ_CHECK(connected == expectedConnection, "%s connection %08x, expected %08x: %s", PinName(pin),
                   static_cast<unsigned>(connected), static_cast<unsigned>(expectedConnection), what);
        FUZZ_CHECK(mt.pbFormat == nullptr || fuzz::Hash(mt.pbFormat, mt.cbFormat) == blockHash,
                   "the offered format block was written to");
        if (connected != S_OK) {
            FUZZ_CHECK(Reports().size() == reportsBefore, "%s: a refused connection was reported", PinName(pin));
            FUZZ_CHECK(!pFilter->IsEncoderDevice(), "encoder device without a connection");
            continue;
        }

        if (pin != model::kRecv) {
            const VideoFormatInfo info =
                model::Report(static_cast<model::Pin>(pin), previous[pin], mt, required[pin], device);
            FUZZ_CHECK(Reports().size() == reportsBefore + 1, "%s: %zu reports for one connection", PinName(pin),
                       Reports().size() - reportsBefore);
            const ReportSeen& seen = Reports().back();
            FUZZ_CHECK(seen.size == 44 && seen.context == ((action & 4) ? nullptr : &contexts[pin]),
                       "%s report size %d or context", PinName(pin), seen.size);
            FUZZ_CHECK(model::SameRecord(seen.info, info),
                       "%s report %d x %d @ %d sub %08x, model %d x %d @ %d sub %08x: %s", PinName(pin),
                       static_cast<int>(seen.info.width), static_cast<int>(seen.info.height),
                       static_cast<int>(seen.info.frameRate), static_cast<unsigned>(seen.info.subtype.Data1),
                       static_cast<int>(info.width), static_cast<int>(info.height), static_cast<int>(info.frameRate),
                       static_cast<unsigned>(info.subtype.Data1), what);
            previous[pin] = info;
        } else {
            FUZZ_CHECK(Reports().size() == reportsBefore, "recv pin reported a format");
        }
        FUZZ_CHECK(pFilter->IsEncoderDevice() == device, "encoder device %d, expected %d",
                   pFilter->IsEncoderDevice() ? 1 : 0, device ? 1 : 0);

        AM_MEDIA_TYPE current;
        FUZZ_CHECK(pPin->ConnectionMediaType(&current) == S_OK, "ConnectionMediaType");
        const model::OwnedType kept = model::OwnedType::Kept(mt);
        FUZZ_CHECK(model::SameType(current, kept.mt()), "%s: connection type differs from the offered one: %s",
                   PinName(pin), what);
        rt::native::TaskMemFreeMediaTypeContents(&current);
        FUZZ_CHECK(pPin->QueryAccept(&mt) == accepted, "%s: QueryAccept changed by the connection", PinName(pin));

        FUZZ_CHECK(sources[pin].Pin().DisconnectBoth() == S_OK, "%s: disconnection", PinName(pin));
        FUZZ_CHECK(!pFilter->IsEncoderDevice(), "encoder device after the disconnection");
        FUZZ_CHECK(sources[pin].RefCount() == 0, "%s source still referenced: %d", PinName(pin),
                   static_cast<int>(sources[pin].RefCount()));
    }

    FUZZ_CHECK(graph.RemoveFilter(pFilter) == S_OK, "RemoveFilter");
    const ULONG remaining = pFilter->NonDelegatingRelease();
    FUZZ_CHECK(remaining == 0, "filter references left: %u", static_cast<unsigned>(remaining));
    for (const auto& source : sources) {
        FUZZ_CHECK(source.RefCount() == 0, "source references left: %d", static_cast<int>(source.RefCount()));
    }
    FUZZ_CHECK(DllCanUnloadNow() == S_OK, "module objects left after teardown");
    FUZZ_CHECK(rt::native::TaskMemoryLive() == 0, "task memory left: %ld", rt::native::TaskMemoryLive());
    FUZZ_CHECK(rt::native::MemoryAllocatorsLive() == 0, "memory allocators left: %ld",
               rt::native::MemoryAllocatorsLive());
    return 0;
}
