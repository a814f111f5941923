// The position pass-through against a fake filter (IPositionSource) and fake
// upstream pins that answer IMediaSeeking and record each call with its
// arguments: which upstream answers, what is forwarded, the current position
// the filter itself knows, IMediaPosition's seconds, pointer checks, identity.
#include "filter/position_pass_through.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// {3F0C8A51-6B2E-4D19-A7C4-81E95B2D6F07}: a frame-count format of the fake upstream.
DEFINE_GUID(kFrameFormat, 0x3f0c8a51, 0x6b2e, 0x4d19, 0xa7, 0xc4, 0x81, 0xe9, 0x5b, 0x2d, 0x6f, 0x07);
constexpr LONGLONG kUnitsPerFrame = 400000;  // 25 frames per second

// What the fake upstream answers, in its own time format.
constexpr LONGLONG kDuration = 90000000;  // 9 s
constexpr LONGLONG kStop = 80000000;      // 8 s
constexpr LONGLONG kCurrent = 12500000;   // 1.25 s
constexpr LONGLONG kPreroll = 5000000;    // 0.5 s
constexpr LONGLONG kEarliest = 1000;
constexpr LONGLONG kLatest = 2000;
constexpr double kRate = 1.5;
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
constexpr HRESULT kUpstreamFailure = VFW_E_WRONG_STATE;

std::string Str(LONGLONG value) { return std::to_string(value); }
std::string Str(LONG value) { return std::to_string(value); }
std::string Str(DWORD value) { return std::to_string(value); }
std::string Str(double value) { return std::to_string(value); }
std::string Str(const LONGLONG* p) { return p ? Str(*p) : "null"; }
std::string Str(const GUID* p)
{
    if (!p) {
        return "null";
    }
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? "media" : IsEqualGUID(*p, kFrameFormat) ? "frames" : "other";
}
std::string Str(const GUID& format) { return Str(&format); }

// An upstream output pin; only QueryInterface, AddRef and Release of its IPin
// are used. The test owns it: Release never deletes.
class FakeUpstreamPin final : public IPin, public IMediaSeeking {
public:
    bool seeks = true;
    GUID format = TIME_FORMAT_MEDIA_TIME;
    HRESULT result = S_OK;  // what every IMediaSeeking method answers
    std::vector<std::string> calls;
    std::atomic<LONG> refs{0};

    bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
        } else if (seeks && IsEqualGUID(riid, IID_IMediaSeeking)) {
            *ppv = static_cast<IMediaSeeking*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* p) override
    {
        *p = kCapabilities;
        return Log("GetCapabilities");
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* p) override
    {
        const std::string call = "CheckCapabilities(" + Str(*p) + ")";
        *p &= kCapabilities;
        return Log(call);
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* p) override
    {
        return Log("IsFormatSupported(" + Str(p) + ")");
    }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* p) override
    {
        *p = TIME_FORMAT_MEDIA_TIME;
        return Log("QueryPreferredFormat");
    }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* p) override
    {
        *p = format;
        return Log("GetTimeFormat");
    }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* p) override
    {
        const HRESULT hr = Log("IsUsingTimeFormat(" + Str(p) + ")");
        return FAILED(hr) ? hr : IsEqualGUID(*p, format) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* p) override { return Log("SetTimeFormat(" + Str(p) + ")"); }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* p) override
    {
        *p = kDuration;
        return Log("GetDuration");
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* p) override
    {
        *p = kStop;
        return Log("GetStopPosition");
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* p) override
    {
        *p = kCurrent;
        return Log("GetCurrentPosition");
    }
    // Between media time and frames; any other pair is left as it is.
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG source,
                                                const GUID* pSourceFormat) override
    {
        const std::string to = Str(pTargetFormat);
        const std::string from = Str(pSourceFormat);
        *pTarget = to == "frames" && from == "media"   ? source / kUnitsPerFrame
                   : to == "media" && from == "frames" ? source * kUnitsPerFrame
                                                       : source;
        return Log("ConvertTimeFormat(" + to + "," + Str(source) + "," + from + ")");
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD currentFlags, LONGLONG* pStop,
                                           DWORD stopFlags) override
    {
        return Log("SetPositions(" + Str(pCurrent) + "," + Str(currentFlags) + "," + Str(pStop) + "," + Str(stopFlags) +
                   ")");
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override
    {
        *pCurrent = kCurrent;
        *pStop = kStop;
        return Log("GetPositions");
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override
    {
        *pEarliest = kEarliest;
        *pLatest = kLatest;
        return Log("GetAvailable");
    }
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override { return Log("SetRate(" + Str(rate) + ")"); }
    HRESULT STDMETHODCALLTYPE GetRate(double* p) override
    {
        *p = kRate;
        return Log("GetRate");
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* p) override
    {
        *p = kPreroll;
        return Log("GetPreroll");
    }

private:
    HRESULT Log(std::string call)
    {
        calls.push_back(std::move(call));
        return result;
    }
};

// The filter's side: which pins are connected, whether it runs, and what
// each pin has delivered.
class FakeSource final : public IPositionSource {
public:
    IPin* upstream[3] = {};
    bool running = false;
    std::optional<REFERENCE_TIME> delivered[3];
    bool ended[3] = {};

    int PositionPinCount() override { return 3; }
    IPin* UpstreamPin(int index) override
    {
        if (upstream[index]) {
            upstream[index]->AddRef();
        }
        return upstream[index];
    }
    bool IsRunning() override { return running; }
    bool LastDeliveredPosition(int index, REFERENCE_TIME* pPosition) override
    {
        if (delivered[index]) {
            *pPosition = *delivered[index];
        }
        return delivered[index].has_value();
    }
    bool HasEnded(int index) override { return ended[index]; }
};

// The filter's unknown, answering the pass-through's interfaces as the filter does.
class FakeOwner final : public IUnknown {
public:
    CPositionPassThrough* inner = nullptr;
    std::atomic<LONG> refs{0};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

// A call on the pass-through with distinct arguments; it describes the
// values it received in *seen.
using Invoke = std::function<HRESULT(CPositionPassThrough&, std::string* seen)>;

struct ForwardedCall {
    const char* name;
    Invoke invoke;
    std::string upstreamCall;  // as the fake upstream records it
    std::string seen;
    HRESULT result = S_OK;  // the upstream's answer, passed on
};

// A call that reads one value, or two, which it describes in *seen. The
// value starts as a pattern that no answer has, so a value left unwritten shows.
template <typename T>
Invoke Read(HRESULT (CPositionPassThrough::*read)(T*))
{
    return [read](CPositionPassThrough& p, std::string* seen) {
        T value;
        std::memset(&value, 0x5a, sizeof value);
        const HRESULT hr = (p.*read)(&value);
        *seen = Str(value);
        return hr;
    };
}
Invoke ReadPair(HRESULT (CPositionPassThrough::*read)(LONGLONG*, LONGLONG*))
{
    return [read](CPositionPassThrough& p, std::string* seen) {
        LONGLONG first = -1;
        LONGLONG second = -1;
        const HRESULT hr = (p.*read)(&first, &second);
        *seen = Str(first) + "," + Str(second);
        return hr;
    };
}

const std::vector<ForwardedCall>& ForwardedCalls()
{
    using P = CPositionPassThrough;
    static const std::vector<ForwardedCall> calls = {
        {"GetCapabilities", Read(&P::GetCapabilities), "GetCapabilities", Str(kCapabilities)},
        {"CheckCapabilities",
         [](P& p, std::string* seen) {
             DWORD caps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
             const HRESULT hr = p.CheckCapabilities(&caps);
             *seen = Str(caps);
             return hr;
         },
         "CheckCapabilities(6)", "2"},
        {"IsFormatSupported", [](P& p, std::string*) { return p.IsFormatSupported(&kFrameFormat); },
         "IsFormatSupported(frames)", ""},
        {"QueryPreferredFormat", Read(&P::QueryPreferredFormat), "QueryPreferredFormat", "media"},
        {"GetTimeFormat", Read(&P::GetTimeFormat), "GetTimeFormat", "media"},
        {"IsUsingTimeFormat", [](P& p, std::string*) { return p.IsUsingTimeFormat(&kFrameFormat); },
         "IsUsingTimeFormat(frames)", "", S_FALSE},
        {"SetTimeFormat", [](P& p, std::string*) { return p.SetTimeFormat(&kFrameFormat); }, "SetTimeFormat(frames)",
         ""},
        {"GetDuration", Read(&P::GetDuration), "GetDuration", Str(kDuration)},
        {"GetStopPosition", Read(&P::GetStopPosition), "GetStopPosition", Str(kStop)},
        {"GetCurrentPosition", Read(&P::GetCurrentPosition), "GetCurrentPosition", Str(kCurrent)},
        {"ConvertTimeFormat",
         [](P& p, std::string* seen) {
             LONGLONG value = 0;
             const HRESULT hr = p.ConvertTimeFormat(&value, &kFrameFormat, 800000, nullptr);
             *seen = Str(value);
             return hr;
         },
         "ConvertTimeFormat(frames,800000,null)", "800000"},
        {"SetPositions",
         [](P& p, std::string*) {
             LONGLONG current = 111;
             LONGLONG stop = 222;
             return p.SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                   AM_SEEKING_RelativePositioning);
         },
         "SetPositions(111,9,222,2)", ""},
        {"SetPositions without a stop",
         [](P& p, std::string*) {
             LONGLONG current = 333;
             return p.SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
         },
         "SetPositions(333,1,null,0)", ""},
        {"GetPositions", ReadPair(&P::GetPositions), "GetPositions", Str(kCurrent) + "," + Str(kStop)},
        {"GetAvailable", ReadPair(&P::GetAvailable), "GetAvailable", Str(kEarliest) + "," + Str(kLatest)},
        {"SetRate", [](P& p, std::string*) { return p.SetRate(-2.0); }, "SetRate(" + Str(-2.0) + ")", ""},
        {"GetRate", Read(&P::GetRate), "GetRate", Str(kRate)},
        {"GetPreroll", Read(&P::GetPreroll), "GetPreroll", Str(kPreroll)},
        {"get_Duration", Read(&P::get_Duration), "GetDuration", Str(9.0)},
        {"put_CurrentPosition", [](P& p, std::string*) { return p.put_CurrentPosition(2.5); },
         "SetPositions(25000000,1,null,0)", ""},
        {"get_CurrentPosition", Read(&P::get_CurrentPosition), "GetCurrentPosition", Str(1.25)},
        {"get_StopTime", Read(&P::get_StopTime), "GetStopPosition", Str(8.0)},
        // 0.043 s times 10^7 comes out just below 430000: rounded, not truncated.
        {"put_StopTime", [](P& p, std::string*) { return p.put_StopTime(0.043); }, "SetPositions(null,0,430000,1)", ""},
        {"get_PrerollTime", Read(&P::get_PrerollTime), "GetPreroll", Str(0.5)},
        {"put_Rate", [](P& p, std::string*) { return p.put_Rate(0.5); }, "SetRate(" + Str(0.5) + ")", ""},
        {"get_Rate", Read(&P::get_Rate), "GetRate", Str(kRate)},
        {"CanSeekForward", Read(&P::CanSeekForward), "GetCapabilities", "-1"},
        {"CanSeekBackward", Read(&P::CanSeekBackward), "GetCapabilities", "0"},
    };
    return calls;
}

enum PinIndex { kCapture = 0, kPreview = 1, kRecv = 2 };

class PositionPassThroughTest : public ::testing::Test {
protected:
    PositionPassThroughTest() { m_owner.inner = &m_pass; }
    void TearDown() override
    {
        // Every reference taken during a call was given back.
        for (const FakeUpstreamPin& pin : m_pins) {
            EXPECT_EQ(pin.refs.load(), 0);
        }
        EXPECT_EQ(m_owner.refs.load(), 0);
    }

    void Connect(int index, bool seeks = true)
    {
        m_pins[index].seeks = seeks;
        m_source.upstream[index] = &m_pins[index];
    }

    FakeUpstreamPin m_pins[3];
    FakeSource m_source;
    FakeOwner m_owner;
    CPositionPassThrough m_pass{&m_owner, &m_source};
};

TEST_F(PositionPassThroughTest, ForwardsEachCallWithItsArgumentsAndResult)
{
    Connect(kCapture);
    for (const ForwardedCall& call : ForwardedCalls()) {
        SCOPED_TRACE(call.name);
        m_pins[kCapture].calls.clear();
        std::string seen;
        EXPECT_EQ(call.invoke(m_pass, &seen), call.result);
        EXPECT_TRUE(m_pins[kCapture].Called(call.upstreamCall));
        EXPECT_EQ(seen, call.seen);
    }
}

TEST_F(PositionPassThroughTest, PassesUpstreamFailuresOn)
{
    Connect(kCapture);
    m_pins[kCapture].result = kUpstreamFailure;
    for (const ForwardedCall& call : ForwardedCalls()) {
        SCOPED_TRACE(call.name);
        std::string seen;
        EXPECT_EQ(call.invoke(m_pass, &seen), kUpstreamFailure);
    }
}

TEST_F(PositionPassThroughTest, AnswersNotImplementedWithoutAnUpstreamThatSeeks)
{
    struct Case {
        const char* name;
        bool connected[3];
    };
    const Case cases[] = {
        {"nothing connected", {false, false, false}},
        {"no peer seeks", {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            m_source.upstream[i] = nullptr;
            if (c.connected[i]) {
                Connect(i, false);
            }
        }
        for (const ForwardedCall& call : ForwardedCalls()) {
            SCOPED_TRACE(call.name);
            std::string seen;
            EXPECT_EQ(call.invoke(m_pass, &seen), E_NOTIMPL);
        }
    }
    // IMediaSeeking has no preroll setter.
    Connect(kCapture);
    EXPECT_EQ(m_pass.put_PrerollTime(1.0), E_NOTIMPL);
}

TEST_F(PositionPassThroughTest, AsksTheFirstConnectedPinWhosePeerSeeks)
{
    struct Case {
        const char* name;
        bool connected[3];
        bool seeks[3];
        int expected;
    };
    const Case cases[] = {
        {"all three", {true, true, true}, {true, true, true}, kCapture},
        {"capture unconnected", {false, true, true}, {true, true, true}, kPreview},
        {"capture's peer does not seek", {true, true, true}, {false, true, true}, kPreview},
        {"only recv's peer seeks", {true, true, true}, {false, false, true}, kRecv},
        {"only recv connected", {false, false, true}, {true, true, true}, kRecv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            m_pins[i].calls.clear();
            m_source.upstream[i] = nullptr;
            if (c.connected[i]) {
                Connect(i, c.seeks[i]);
            }
        }
        LONGLONG duration = 0;
        EXPECT_EQ(m_pass.GetDuration(&duration), S_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m_pins[i].Called("GetDuration"), i == c.expected) << "pin " << i;
        }
    }
}

TEST_F(PositionPassThroughTest, CurrentPositionComesFromTheFilterWhileRunningAndAtTheEnd)
{
    // Preview's peer is the upstream; recv's state must not count for it.
    Connect(kPreview);
    Connect(kRecv);
    const REFERENCE_TIME kDelivered = 30000000;  // 3 s
    struct Case {
        const char* name;
        bool running;
        std::optional<REFERENCE_TIME> delivered[3];
        bool ended[3];
        LONGLONG expected;
    };
    const Case cases[] = {
        {"stopped after delivering", false, {std::nullopt, kDelivered, std::nullopt}, {}, kCurrent},
        {"running, nothing delivered", true, {}, {}, kCurrent},
        {"running after delivering", true, {std::nullopt, kDelivered, std::nullopt}, {}, kDelivered},
        {"another pin delivered", true, {kDelivered, std::nullopt, kDelivered}, {}, kCurrent},
        {"ended while paused", false, {}, {false, true, false}, kStop},
        {"ended while running", true, {std::nullopt, kDelivered, std::nullopt}, {false, true, false}, kStop},
        {"another pin ended", true, {}, {true, false, true}, kCurrent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_source.running = c.running;
        for (int i = 0; i < 3; ++i) {
            m_source.delivered[i] = c.delivered[i];
            m_source.ended[i] = c.ended[i];
        }
        LONGLONG current = 0;
        EXPECT_EQ(m_pass.GetCurrentPosition(&current), S_OK);
        EXPECT_EQ(current, c.expected);

        LONGLONG stop = 0;
        current = 0;
        EXPECT_EQ(m_pass.GetPositions(&current, &stop), S_OK);
        EXPECT_EQ(current, c.expected);
        EXPECT_EQ(stop, kStop);

        REFTIME seconds = 0;
        EXPECT_EQ(m_pass.get_CurrentPosition(&seconds), S_OK);
        EXPECT_DOUBLE_EQ(seconds, c.expected / 1e7);
    }
    EXPECT_TRUE(m_pins[kRecv].calls.empty());
}

TEST_F(PositionPassThroughTest, ConvertsToAnUpstreamThatCountsFrames)
{
    Connect(kCapture);
    m_pins[kCapture].format = kFrameFormat;
    m_source.running = true;
    m_source.delivered[kCapture] = 20000000;  // 2 s: frame 50

    LONGLONG current = 0;
    EXPECT_EQ(m_pass.GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 50);
    REFTIME seconds = 0;
    EXPECT_EQ(m_pass.get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
    // The upstream's duration is a frame count here: 90000000 frames of 40 ms.
    EXPECT_EQ(m_pass.get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 3600000.0);
    EXPECT_EQ(m_pass.put_CurrentPosition(1.0), S_OK);
    EXPECT_TRUE(m_pins[kCapture].Called("SetPositions(25,1,null,0)"));
}

TEST_F(PositionPassThroughTest, RefusesNullPointersWithoutCallingUpstream)
{
    Connect(kCapture);
    const std::function<HRESULT()> calls[] = {
        [&] { return m_pass.GetCapabilities(nullptr); },
        [&] { return m_pass.CheckCapabilities(nullptr); },
        [&] { return m_pass.IsFormatSupported(nullptr); },
        [&] { return m_pass.QueryPreferredFormat(nullptr); },
        [&] { return m_pass.GetTimeFormat(nullptr); },
        [&] { return m_pass.IsUsingTimeFormat(nullptr); },
        [&] { return m_pass.SetTimeFormat(nullptr); },
        [&] { return m_pass.GetDuration(nullptr); },
        [&] { return m_pass.GetStopPosition(nullptr); },
        [&] { return m_pass.GetCurrentPosition(nullptr); },
        [&] { return m_pass.ConvertTimeFormat(nullptr, nullptr, 0, nullptr); },
        [&] {
            LONGLONG stop = 0;
            return m_pass.GetPositions(nullptr, &stop);
        },
        [&] {
            LONGLONG current = 0;
            return m_pass.GetPositions(&current, nullptr);
        },
        [&] {
            LONGLONG latest = 0;
            return m_pass.GetAvailable(nullptr, &latest);
        },
        [&] {
            LONGLONG earliest = 0;
            return m_pass.GetAvailable(&earliest, nullptr);
        },
        [&] { return m_pass.GetRate(nullptr); },
        [&] { return m_pass.GetPreroll(nullptr); },
        [&] { return m_pass.GetTypeInfoCount(nullptr); },
        [&] { return m_pass.get_Duration(nullptr); },
        [&] { return m_pass.get_CurrentPosition(nullptr); },
        [&] { return m_pass.get_StopTime(nullptr); },
        [&] { return m_pass.get_PrerollTime(nullptr); },
        [&] { return m_pass.get_Rate(nullptr); },
        [&] { return m_pass.CanSeekForward(nullptr); },
        [&] { return m_pass.CanSeekBackward(nullptr); },
        [&] { return m_pass.NonDelegatingQueryInterface(IID_IMediaSeeking, nullptr); },
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_EQ(calls[i](), E_POINTER) << "call " << i;
    }
    EXPECT_TRUE(m_pins[kCapture].calls.empty());
}

TEST_F(PositionPassThroughTest, RefusesSecondsBeyondTheTimeRange)
{
    Connect(kCapture);
    EXPECT_EQ(m_pass.put_CurrentPosition(1e300), E_INVALIDARG);
    EXPECT_EQ(m_pass.put_StopTime(-1e300), E_INVALIDARG);
    EXPECT_TRUE(m_pins[kCapture].calls.empty());
}

TEST_F(PositionPassThroughTest, SharesTheOwnersIdentity)
{
    IMediaSeeking* pSeeking = nullptr;
    IMediaPosition* pPosition = nullptr;
    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(m_pass.NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)), S_OK);
    ASSERT_EQ(m_pass.NonDelegatingQueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&pPosition)), S_OK);
    ASSERT_EQ(m_pass.NonDelegatingQueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)), S_OK);
    EXPECT_EQ(pSeeking, static_cast<IMediaSeeking*>(&m_pass));
    EXPECT_EQ(pPosition, static_cast<IMediaPosition*>(&m_pass));
    EXPECT_EQ(pDispatch, static_cast<IDispatch*>(pPosition));
    // Each reference was taken on the owner.
    EXPECT_EQ(m_owner.refs.load(), 3);

    void* pv = &m_owner;
    EXPECT_EQ(m_pass.NonDelegatingQueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    // QueryInterface through either interface is the owner's.
    IUnknown* pUnknown = nullptr;
    EXPECT_EQ(pPosition->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    EXPECT_EQ(pUnknown, &m_owner);
    IMediaSeeking* pSeekingAgain = nullptr;
    EXPECT_EQ(pDispatch->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeekingAgain)), S_OK);
    EXPECT_EQ(pSeekingAgain, pSeeking);
    EXPECT_EQ(m_owner.refs.load(), 5);

    for (IUnknown* p : {static_cast<IUnknown*>(pSeeking), static_cast<IUnknown*>(pPosition),
                        static_cast<IUnknown*>(pDispatch), pUnknown, static_cast<IUnknown*>(pSeekingAgain)}) {
        p->Release();
    }
}

TEST_F(PositionPassThroughTest, DispatchHasNoTypeInformation)
{
    UINT count = 7;
    EXPECT_EQ(m_pass.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* pInfo = nullptr;
    EXPECT_EQ(m_pass.GetTypeInfo(0, 0, &pInfo), E_NOTIMPL);
    DISPID id = 0;
    EXPECT_EQ(m_pass.GetIDsOfNames(GUID_NULL, nullptr, 0, 0, &id), E_NOTIMPL);
    EXPECT_EQ(m_pass.Invoke(0, GUID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

}  // namespace
