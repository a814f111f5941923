// "Capture In" streaming: pass-through, YV12 re-ordered into I420, and the
// encoder device's fragments assembled into units.
#include "tests/pins/pin_fixture.h"
#include "tests/pins/waits.h"

#include "pins/capture_pin.h"
#include "pins/media_rules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace pintest;
using testsupport::NoFormat;
using testsupport::TestSample;
using testsupport::VideoInfo;
using testsupport::Yv12ToI420;

// Samples are pushed into the capture pin through a test source, and a recorder registered as the
// host's callback shows what came out: how many units, which bytes, and at which address. A test
// connects with a chosen type, runs the filter, delivers and then reads the recorder. The address
// tells a passed-through sample from one copied into the pin's buffer. For the encoder device the
// preroll flag drives assembly, and several tests check how a stop, a flush, a type change or an
// overflow affects a unit that is still open.
class CapturePinTest : public PinFixture {
protected:
    // The base set-up has to come first, because the next line already uses m_pControl.
    void SetUp() override
    {
        PinFixture::SetUp();
        m_pControl->SetCaptureCallback(SampleRecorder::Callback, &m_recorder);
    }

    CVideoCaptureInputPin* CapturePin() { return static_cast<CVideoCaptureInputPin*>(m_pFilter->GetPin(kCapture)); }

    // Connects to the encoder device (named as given) with the encoded stream.
    void ConnectDevice(const wchar_t* name = L"Nubrix AVStream Device")
    {
        // Set before connecting, since the connection is the point at which the pin decides
        // whether its peer is the encoder device.
        m_capture.SetName(name);
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks.
        ASSERT_EQ(Connect(kCapture, NoFormat(MEDIASUBTYPE_TarvelinEncoded)), S_OK);
    }

    // Preroll true means that more of the unit follows; false marks its last fragment. Different
    // seeds give different bytes, so a test can tell which fragments ended up in a unit and in
    // what order.
    HRESULT Fragment(size_t length, bool preroll, unsigned seed)
    {
        TestSample sample(Pattern(length, seed));
        sample.SetPreroll(preroll ? TRUE : FALSE);
        return Deliver(kCapture, &sample);
    }

    // Its address is the context given to the callback, so everything delivered for the capture
    // pin is collected here unless a test registers something else.
    SampleRecorder m_recorder;
};

// The connection alone is not enough to receive. The refused sample must also come back with no
// reference held on it.
TEST_F(CapturePinTest, StoppedFilterRefusesSamples)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    TestSample sample(Pattern(16));
    EXPECT_EQ(Deliver(kCapture, &sample), E_FAIL);
    EXPECT_EQ(m_recorder.Count(), 0u);
    EXPECT_EQ(sample.RefCount(), 0);
}

TEST_F(CapturePinTest, PassThroughDeliversTheSamplesOwnMemory)
{
    for (const GUID* subtype : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24}) {
        // Taken before connecting, so the comparison further down covers the connection as well as
        // the delivery.
        const long before = rt::native::AllocationCalls();
        ASSERT_EQ(Connect(kCapture, VideoInfo(*subtype, 1280, 720)), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        TestSample sample(Pattern(1000, 7));
        EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
        // Fatal on purpose, because taking the last element of an empty list would be undefined.
        ASSERT_GT(m_recorder.Count(), 0u);
        const Delivery last = m_recorder.Deliveries().back();
        // Equal addresses prove that the host was given the sample's own memory; equal bytes alone
        // would also fit a copy.
        EXPECT_EQ(last.pointer, sample.data());
        EXPECT_EQ(last.bytes, Pattern(1000, 7));
        // No buffer was allocated for the connection or the sample.
        EXPECT_EQ(rt::native::AllocationCalls(), before);
        // The filter must be stopped before disconnecting, and the next subtype needs a free pin.
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    }
    EXPECT_EQ(m_recorder.Count(), 3u);
}

TEST_F(CapturePinTest, Yv12IsDeliveredAsI420FromTheBuffer)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // Twelve bits per pixel: 1280 * 720 * 3 / 2 = 1,382,400 bytes.
    const std::vector<BYTE> frame = Pattern(1280 * 720 * 3 / 2, 3);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    const Delivery delivery = m_recorder.Deliveries()[0];
    // A different address shows that the re-ordering writes to the pin's buffer and not into the
    // upstream filter's sample.
    EXPECT_NE(delivery.pointer, sample.data());
    EXPECT_EQ(delivery.bytes.size(), frame.size());
    EXPECT_EQ(delivery.bytes, Yv12ToI420(frame, 1280, 720));
}

// Bytes of a sample beyond the frame are not part of the re-ordered unit:
// the buffer holds nothing the copy did not write there.
TEST_F(CapturePinTest, Yv12UnitIsTheFrameEvenFromALongerSample)
{
    m_pControl->SetCaptureFormat(64, 48, 30);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // Supplies 6,144 bytes, while a 64x48 frame takes 64 * 48 * 3 / 2 = 4,608. The last 1,536 must
    // not appear in the unit.
    const std::vector<BYTE> bytes = Pattern(64 * 48 * 2, 1);
    TestSample sample(bytes);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Yv12ToI420(bytes, 64, 48));
}

TEST_F(CapturePinTest, ShortYv12SampleIsNotDelivered)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // One byte less than a frame is enough to drop it. The answer is still S_OK, so the source
    // keeps streaming instead of treating it as an error.
    TestSample shortSample(Pattern(1280 * 720 * 3 / 2 - 1));
    EXPECT_EQ(Deliver(kCapture, &shortSample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
}

// A YV12 frame the re-order cannot place would never be delivered, so such a
// connection is refused; the other layouts at that size still connect.
TEST_F(CapturePinTest, Yv12AtASizeTheReorderCannotPlaceIsRefused)
{
    for (const auto& size : {std::pair<LONG, LONG>{1282, 720}, {1280, 721}, {6, 4}}) {
        m_pControl->SetCaptureFormat(size.first, size.second, 30);
        for (const auto& type : {VideoInfo(MEDIASUBTYPE_YV12, size.first, size.second), NoFormat(MEDIASUBTYPE_YV12)}) {
            EXPECT_EQ(Pin(kCapture)->QueryAccept(type.get()), S_FALSE) << size.first << "x" << size.second;
            EXPECT_EQ(Connect(kCapture, type), E_NOTIMPL) << size.first << "x" << size.second;
        }
        for (const GUID* subtype : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24}) {
            ASSERT_EQ(Connect(kCapture, VideoInfo(*subtype, size.first, size.second)), S_OK);
            ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
        }
    }
    m_pControl->SetCaptureFormat(8, 2, 30);
    EXPECT_EQ(Pin(kCapture)->QueryAccept(VideoInfo(MEDIASUBTYPE_YV12, 8, 2).get()), S_OK);
}

// The frame has 12,441,600 bytes, nine times that of 1280x720, and must come out complete and in
// the right order.
TEST_F(CapturePinTest, LargeYv12FramesGetABufferOfTheirSize)
{
    m_pControl->SetCaptureFormat(3840, 2160, 30);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 3840, 2160)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(3840 * 2160 * 3 / 2, 11);
    TestSample sample(frame);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Yv12ToI420(frame, 3840, 2160));
}

TEST_F(CapturePinTest, BufferThatCannotBeAllocatedUndoesTheConnection)
{
    // The host hears of no format for a connection that is not made.
    m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
    // Picks out the pin's buffer by its size, so the other allocations made while connecting still
    // succeed.
    rt::native::FailAllocationOfSize(CVideoCaptureInputPin::kAssemblyBufferSize);
    EXPECT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720)), E_OUTOFMEMORY);
    EXPECT_FALSE(m_capture.Pin().IsConnected());
    // A marker that is not null, so the check below can see that ConnectedTo really wrote a null
    // pointer.
    IPin* pPeer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(Pin(kCapture)->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pPeer, nullptr);
    // The report has to wait until the buffer exists. If it were sent earlier, the host would
    // prepare for a stream that never starts.
    EXPECT_TRUE(FormatReports().empty());
    // With memory, the same connection is made and reported.
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YV12, 1280, 720)), S_OK);
    EXPECT_EQ(FormatReports().size(), 1u);
}

// Fragments of 1000, 2000 and 500 bytes become one delivery of 3,500, made only when the fragment
// without preroll arrives.
TEST_F(CapturePinTest, DeviceFragmentsAssembleIntoOneUnit)
{
    ConnectDevice();
    EXPECT_TRUE(m_pFilter->IsEncoderDevice());
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Fragment(1000, true, 1), S_OK);
    EXPECT_EQ(Fragment(2000, true, 2), S_OK);
    // The host must not see any part of a unit before its end.
    EXPECT_EQ(m_recorder.Count(), 0u);
    EXPECT_EQ(Fragment(500, false, 3), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    std::vector<BYTE> expected = Pattern(1000, 1);
    for (const auto& part : {Pattern(2000, 2), Pattern(500, 3)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);

    // The next unit starts again at the buffer's start.
    EXPECT_EQ(Fragment(10, false, 4), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    // Both units use the same memory, so a host that wants to keep a unit has to copy it before
    // the next one arrives. The recorder's bytes are such a copy.
    EXPECT_EQ(m_recorder.Deliveries()[1].pointer, m_recorder.Deliveries()[0].pointer);
    EXPECT_EQ(m_recorder.Deliveries()[1].bytes, Pattern(10, 4));
}

// Fragments stream on one thread while another stops, restarts, disconnects
// and reconnects the pin: the ordinary fragment takes no admission, and
// still no unit mixes two units' bytes, and the sanitizers see the assembly
// buffer changed by one thread at a time.
TEST_F(CapturePinTest, FragmentsRaceStateAndConnectionChanges)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    std::atomic<bool> done{false};
    auto streamer = std::async(std::launch::async, [&] {
        for (unsigned unit = 0; !done.load(); ++unit) {
            for (int i = 0; i < 4; ++i) {
                TestSample sample(std::vector<BYTE>(256, static_cast<BYTE>(unit)));
                sample.SetPreroll(i < 3 ? TRUE : FALSE);
                Deliver(kCapture, &sample);  // refused while stopped or unconnected
            }
        }
    });
    // Rounds go on until some units got through between the changes.
    const auto deadline = std::chrono::steady_clock::now() + kDeadlock;
    for (int round = 0; round < 300 || (m_recorder.Count() < 20 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
        if (round % 3 == 0) {
            ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
            ConnectDevice();
        }
        if (round % 2 == 0) {
            ASSERT_EQ(m_pFilter->Pause(), S_OK);
        }
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    done.store(true);
    streamer.wait();
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    const auto deliveries = m_recorder.Deliveries();
    EXPECT_GT(deliveries.size(), 0u);
    for (const Delivery& d : deliveries) {
        ASSERT_FALSE(d.bytes.empty());
        EXPECT_EQ(d.bytes.size() % 256, 0u);
        EXPECT_LE(d.bytes.size(), 1024u);
        EXPECT_EQ(std::count(d.bytes.begin(), d.bytes.end(), d.bytes[0]), static_cast<long>(d.bytes.size()));
    }
}

// The whole name has to match apart from case: one trailing space, a missing last word or an empty
// name each make the peer an ordinary source.
TEST_F(CapturePinTest, DeviceNameComparedWithoutCase)
{
    struct Case {
        const wchar_t* name;
        bool device;
    };
    const Case cases[] = {
        {L"Nubrix AVStream Device", true},   {L"nubrix avstream device", true}, {L"NUBRIX AVSTREAM DEVICE", true},
        {L"Nubrix AVStream Device ", false}, {L"Nubrix AVStream", false},       {L"", false},
    };
    for (const Case& c : cases) {
        ConnectDevice(c.name);
        // Narrowing the name character by character is enough for the failure message, as the
        // names are plain ASCII.
        EXPECT_EQ(m_pFilter->IsEncoderDevice(), c.device) << "name '" << std::string(c.name, c.name + wcslen(c.name));
        ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
        // The answer belongs to the connection and goes away with it, so one case cannot influence
        // the next.
        EXPECT_FALSE(m_pFilter->IsEncoderDevice());
    }
}

// The 100 bytes gathered before the stop must not come back: after the restart the unit is 50 + 25
// = 75 bytes.
TEST_F(CapturePinTest, RestartDropsAPartialUnit)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Fragment(100, true, 1), S_OK);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    EXPECT_EQ(Fragment(100, false, 9), E_FAIL);  // stopped: refused, not a unit end
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Fragment(50, true, 2), S_OK);
    EXPECT_EQ(Fragment(25, false, 3), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    // Built from the two later fragments only. The exact comparison would show any leftover byte
    // at the front.
    std::vector<BYTE> expected = Pattern(50, 2);
    const std::vector<BYTE> last = Pattern(25, 3);
    expected.insert(expected.end(), last.begin(), last.end());
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, expected);
}

// Upstream filters may attach their unchanged type to any sample; only a
// real change ends the unit being assembled.
TEST_F(CapturePinTest, AnnouncedTypesAndDeviceUnits)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    // Describes the same type that ConnectDevice connected with, so attaching it to a sample
    // changes nothing.
    const auto same = testsupport::NoFormat(MEDIASUBTYPE_TarvelinEncoded);
    for (unsigned i = 0; i < 3; ++i) {
        TestSample fragment(Pattern(100, i));
        // The first two fragments leave the unit open and the third closes it.
        fragment.SetPreroll(i < 2 ? TRUE : FALSE);
        fragment.ForceMediaType(same.get());
        EXPECT_EQ(Deliver(kCapture, &fragment), S_OK);
    }
    ASSERT_EQ(m_recorder.Count(), 1u);
    // All three fragments of 100 bytes are present, so no announcement restarted the unit.
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes.size(), 300u);

    // A new type in the middle of a unit drops the rest of that unit.
    const auto other = VideoInfo(MEDIASUBTYPE_TarvelinEncoded, 1280, 720);
    EXPECT_EQ(Fragment(100, true, 1), S_OK);
    TestSample middle(Pattern(200, 2));
    middle.SetPreroll(TRUE);
    middle.ForceMediaType(other.get());
    EXPECT_EQ(Deliver(kCapture, &middle), S_OK);
    // Closes a unit that has already been given up. Delivering these 50 bytes would hand the host
    // the tail of a unit as if it were complete.
    EXPECT_EQ(Fragment(50, false, 3), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
    // The next unit is whole.
    EXPECT_EQ(Fragment(60, true, 4), S_OK);
    // The closing fragment of the dropped unit also ended the dropping, so this one is delivered
    // with its full 60 + 40 bytes.
    EXPECT_EQ(Fragment(40, false, 5), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    EXPECT_EQ(m_recorder.Deliveries()[1].bytes.size(), 100u);
}

// A flush makes what came before it stale, the start of a unit included.
TEST_F(CapturePinTest, FlushDropsAPartialUnit)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Fragment(100, true, 1), S_OK);
    EXPECT_EQ(Pin(kCapture)->BeginFlush(), S_OK);
    EXPECT_EQ(Fragment(100, true, 2), S_FALSE);
    EXPECT_EQ(Pin(kCapture)->EndFlush(), S_OK);
    EXPECT_EQ(Fragment(70, true, 3), S_OK);
    EXPECT_EQ(Fragment(30, false, 4), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    const std::vector<BYTE> unit = m_recorder.Deliveries()[0].bytes;
    ASSERT_EQ(unit.size(), 100u);
    EXPECT_EQ(unit[0], Pattern(70, 3)[0]);
}

// A unit that outgrows the buffer never hands the host bytes that no
// fragment of the unit supplied.
TEST_F(CapturePinTest, OversizeUnits)
{
    const size_t buffer = CVideoCaptureInputPin::kAssemblyBufferSize;
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);

    // A closing fragment that does not fit is delivered by itself.
    EXPECT_EQ(Fragment(buffer - 10, true, 1), S_OK);
    // Ten bytes are free and 20 arrive. The earlier part is given up, and the host gets only the
    // 20 bytes that this fragment supplied.
    EXPECT_EQ(Fragment(20, false, 2), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Pattern(20, 2));

    // A preroll fragment that does not fit discards its unit to the end.
    EXPECT_EQ(Fragment(buffer - 10, true, 3), S_OK);
    // The overflow happens while the unit is still open, so everything up to and including its
    // closing fragment is discarded. Starting afresh with the fragments of 30 and 40 bytes would
    // deliver a unit without its beginning.
    EXPECT_EQ(Fragment(20, true, 4), S_OK);
    EXPECT_EQ(Fragment(30, true, 5), S_OK);
    EXPECT_EQ(Fragment(40, false, 6), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);

    // The next unit is whole again; an exactly full buffer is fine.
    EXPECT_EQ(Fragment(buffer - 7, true, 7), S_OK);
    // Fills the buffer to its last byte, which pins down the limit: only a sum greater than the
    // buffer size counts as overflow.
    EXPECT_EQ(Fragment(7, false, 8), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    EXPECT_EQ(m_recorder.Deliveries()[1].bytes.size(), buffer);
}

// A length of zero, a negative length and a sample whose pointer cannot be had are all answered
// with S_OK. They neither add bytes to the open unit nor end it, so it closes with 100 + 10 = 110
// bytes.
TEST_F(CapturePinTest, EmptyAndUnreadableSamplesDeliverNothing)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Fragment(100, true, 1), S_OK);
    TestSample empty(Pattern(16));
    empty.ForceLength(0);
    EXPECT_EQ(Deliver(kCapture, &empty), S_OK);
    // A negative length has to be caught before it is used as a size, where it would turn into a
    // huge unsigned number.
    empty.ForceLength(-5);
    EXPECT_EQ(Deliver(kCapture, &empty), S_OK);
    TestSample unreadable(Pattern(16));
    unreadable.FailGetPointer(E_FAIL);
    EXPECT_EQ(Deliver(kCapture, &unreadable), S_OK);
    EXPECT_EQ(Fragment(10, false, 2), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes.size(), 110u);
}

// Samples reach the host only when both the function and the context are set. With either one
// missing the sample is still accepted with S_OK and simply goes nowhere.
TEST_F(CapturePinTest, CallbackPairRules)
{
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample sample(Pattern(64));
    m_pControl->SetCaptureCallback(SampleRecorder::Callback, nullptr);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    m_pControl->SetCaptureCallback(nullptr, &m_recorder);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 0u);
    // Takes effect on a running filter: the next sample is delivered without a restart or a new
    // connection.
    m_pControl->SetCaptureCallback(SampleRecorder::Callback, &m_recorder);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
}

// The function is the same for both pins, so only the context can route a sample. Different
// patterns show that neither recorder received the other's bytes.
TEST_F(CapturePinTest, SameCallbackOnTwoPinsKeepsEachContext)
{
    SampleRecorder preview;
    m_pControl->SetPreviewCallback(SampleRecorder::Callback, &preview);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(Connect(kPreview, VideoInfo(MEDIASUBTYPE_YUY2, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    TestSample a(Pattern(8, 1));
    TestSample b(Pattern(8, 2));
    EXPECT_EQ(Deliver(kCapture, &a), S_OK);
    EXPECT_EQ(Deliver(kPreview, &b), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    ASSERT_EQ(preview.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Pattern(8, 1));
    EXPECT_EQ(preview.Deliveries()[0].bytes, Pattern(8, 2));
}

// A disconnect attempted while running must change nothing: the peer still counts as the device,
// and a fragment is still assembled and delivered.
TEST_F(CapturePinTest, DisconnectFreesTheBufferOnlyWhenStopped)
{
    ConnectDevice();
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    EXPECT_EQ(Pin(kCapture)->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(m_pFilter->IsEncoderDevice());
    EXPECT_EQ(Fragment(10, false, 1), S_OK);
    EXPECT_EQ(m_recorder.Count(), 1u);
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    EXPECT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    EXPECT_FALSE(m_pFilter->IsEncoderDevice());
    // The pin is already free, which is reported as S_FALSE and not as an error.
    EXPECT_EQ(Pin(kCapture)->Disconnect(), S_FALSE);
}

TEST_F(CapturePinTest, SampleWithANewTypeActsAsANewConnection)
{
    // The reports are kept outside the recorder, so they are emptied before this test counts them.
    FormatReports().clear();
    // A null context does not silence the format callback, unlike the sample callbacks, which need
    // both values.
    m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
    ASSERT_EQ(Connect(kCapture, VideoInfo(MEDIASUBTYPE_I420, 1280, 720)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);

    // From this sample on the stream is YV12: re-ordered and reported as I420.
    const std::vector<BYTE> frame = Pattern(1280 * 720 * 3 / 2, 5);
    TestSample yv12(frame);
    // The duration of 400000 units of 100 ns comes to 25 frames per second, a rate the check below
    // can recognise in the report.
    const auto yv12Type = VideoInfo(MEDIASUBTYPE_YV12, 1280, 720, 400000);
    yv12.ForceMediaType(yv12Type.get());
    EXPECT_EQ(Deliver(kCapture, &yv12), S_OK);
    // One report from the connection and one from the sample that carried the new type.
    ASSERT_EQ(FormatReports().size(), 2u);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_I420));
    EXPECT_EQ(FormatReports().back().info.frameRate, 25);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, Yv12ToI420(frame, 1280, 720));

    // And back: frames that are not YV12 are never re-ordered.
    TestSample i420(frame);
    const auto i420Type = VideoInfo(MEDIASUBTYPE_I420, 1280, 720);
    i420.ForceMediaType(i420Type.get());
    EXPECT_EQ(Deliver(kCapture, &i420), S_OK);
    ASSERT_EQ(m_recorder.Count(), 2u);
    // The sample's own address again, so the switch back to I420 also ended the copying into the
    // buffer.
    EXPECT_EQ(m_recorder.Deliveries()[1].pointer, i420.data());

    // A type the pin refuses stops the stream with an error event.
    TestSample rgb(frame);
    const auto rgbType = VideoInfo(MEDIASUBTYPE_RGB32, 1280, 720);
    rgb.ForceMediaType(rgbType.get());
    // The type is judged before the data, so the frame is not delivered, and the graph is told
    // through one EC_ERRORABORT event.
    EXPECT_EQ(Deliver(kCapture, &rgb), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(m_graph.CountEvents(EC_ERRORABORT), 1u);
    // The error lasts beyond the sample that caused it: even one that was accepted before is now
    // refused, and the host receives nothing more.
    EXPECT_EQ(Deliver(kCapture, &i420), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(m_recorder.Count(), 2u);
}

}  // namespace

namespace {

using namespace pintest;

// The encoder device's units are whatever its fragments add up to: YV12
// from the device is handed on as it came and reported as YV12, at
// connection and when a sample announces it.
TEST_F(CapturePinTest, DeviceYv12IsReportedAsItIsDelivered)
{
    m_pControl->SetCaptureFormatCallback(RecordFormat, nullptr);
    m_pControl->SetCaptureFormat(64, 48, 30);
    m_capture.SetName(L"Nubrix AVStream Device");
    ASSERT_EQ(Connect(kCapture, testsupport::VideoInfo(MEDIASUBTYPE_YV12, 64, 48)), S_OK);
    ASSERT_EQ(FormatReports().size(), 1u);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_YV12));
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const std::vector<BYTE> frame = Pattern(64 * 48 * 3 / 2, 7);
    testsupport::TestSample sample(frame);
    EXPECT_EQ(Deliver(kCapture, &sample), S_OK);
    ASSERT_EQ(m_recorder.Count(), 1u);
    EXPECT_EQ(m_recorder.Deliveries()[0].bytes, frame);

    // The same when the device's samples switch to YV12 from I420.
    ASSERT_EQ(m_pFilter->Stop(), S_OK);
    ASSERT_EQ(m_capture.Pin().DisconnectBoth(), S_OK);
    ASSERT_EQ(Connect(kCapture, testsupport::VideoInfo(MEDIASUBTYPE_I420, 64, 48)), S_OK);
    ASSERT_EQ(m_pFilter->Run(0), S_OK);
    const auto yv12 = testsupport::VideoInfo(MEDIASUBTYPE_YV12, 64, 48);
    testsupport::TestSample announcing(frame);
    announcing.ForceMediaType(yv12.get());
    EXPECT_EQ(Deliver(kCapture, &announcing), S_OK);
    EXPECT_TRUE(IsEqualGUID(FormatReports().back().info.subtype, MEDIASUBTYPE_YV12));
    ASSERT_EQ(m_recorder.Count(), 2u);
    EXPECT_EQ(m_recorder.Deliveries()[1].bytes, frame);
}

}  // namespace
