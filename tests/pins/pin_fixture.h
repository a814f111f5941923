// A filter with its control interface and one upstream test source per pin,
// and recorders for what the host's callbacks receive.
#pragma once

#include "filter/tarvelin_filter.h"
#include "platform/basepin.h"
#include "platform/native/native_runtime.h"
#include "server/exports.h"
#include "tests/support/media_types.h"
#include "tests/support/test_graph.h"
#include "tests/support/test_sample.h"
#include "tests/support/test_source.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace pintest {

// Builds a fresh filter for each test, adds it to a test graph and keeps one upstream source for
// each PinIndex value. The values go straight to the filter's GetPin, so they have to follow its
// pin order. Tests connect and deliver through the matching source, while SampleRecorder and
// RecordFormat collect what the callbacks receive. TearDown then stops, disconnects and releases
// in that order and checks that no reference or task memory is left.
enum PinIndex { kCapture = 0, kPreview = 1, kRecv = 2 };

// The pointer is kept to compare identity, for instance with a sample's own data; read the content
// from bytes, as the memory behind the pointer may be reused.
struct Delivery {
    const BYTE* pointer;
    std::vector<BYTE> bytes;
};

// Records every unit a sample callback receives, with a copy of its bytes.
class SampleRecorder {
public:
    // The context has to be the recorder itself. The lock lets a delivery on another thread run
    // while the test reads the list.
    static void Callback(void* context, BYTE* data, LONG length)
    {
        auto* self = static_cast<SampleRecorder*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_deliveries.push_back({data, std::vector<BYTE>(data, data + length)});
    }
    // Returns a copy of the whole list, so the result stays valid while more units arrive.
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

// info is a snapshot taken during the callback, while pointer refers to the pin's own record,
// which later types overwrite.
struct FormatReport {
    void* context;
    VideoFormatInfo info;
    int size;
    const VideoFormatInfo* pointer;
};

// Records format reports. Reports arrive on the connecting thread; the
// recorder is global so that a null context can be recorded too.
inline std::vector<FormatReport>& FormatReports()
{
    // One list for the whole test program, so entries would carry over between tests if SetUp did
    // not clear it.
    static std::vector<FormatReport> reports;
    return reports;
}

inline void RecordFormat(void* context, VideoFormatInfo* info, int size)
{
    FormatReports().push_back({context, *info, size, info});
}

class PinFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::native::ResetAll();
        FormatReports().clear();
        HRESULT hr = S_OK;
        CUnknown* pObject = CTarvelin::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        m_pFilter = static_cast<CTarvelin*>(pObject);
        // This is the fixture's own reference, taken before the graph sees the filter and given
        // back in TearDown, where the count must reach zero.
        m_pFilter->NonDelegatingAddRef();
        m_pControl = m_pFilter;
        ASSERT_EQ(m_graph.AddFilter(m_pFilter, L"Sink"), S_OK);
    }

    void TearDown() override
    {
        // DirectShow pins refuse to disconnect unless the filter is stopped, so this comes before
        // the loop.
        m_pFilter->Stop();
        for (testsupport::TestSourceFilter* pSource : {&m_capture, &m_preview, &m_recv}) {
            // Tests may have disconnected a source themselves or never connected it.
            if (pSource->Pin().IsConnected()) {
                EXPECT_EQ(pSource->Pin().DisconnectBoth(), S_OK);
            }
        }
        // The graph has to let go first, or the release below could not return zero.
        m_graph.RemoveFilter(m_pFilter);
        EXPECT_EQ(m_pFilter->NonDelegatingRelease(), 0u);
        EXPECT_EQ(m_capture.RefCount(), 0);
        EXPECT_EQ(m_preview.RefCount(), 0);
        EXPECT_EQ(m_recv.RefCount(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
        EXPECT_EQ(rt::native::TaskMemoryLive(), 0);
    }

    IPin* Pin(PinIndex index) { return m_pFilter->GetPin(index); }

    testsupport::TestSourceFilter& Source(PinIndex index)
    {
        return index == kCapture ? m_capture : index == kPreview ? m_preview : m_recv;
    }

    // The source side starts the connection, and its result is returned unchecked so that tests
    // can expect failures.
    HRESULT Connect(PinIndex index, const testsupport::TestMediaType& mt)
    {
        return Source(index).Pin().ConnectTo(Pin(index), mt.get());
    }

    HRESULT Deliver(PinIndex index, IMediaSample* pSample) { return Source(index).Pin().Deliver(pSample); }

    testsupport::TestGraph m_graph;
    CTarvelin* m_pFilter = nullptr;
    // The same object as m_pFilter, seen through its control interface; it holds no reference of
    // its own.
    ITarvelin* m_pControl = nullptr;
    testsupport::TestSourceFilter m_capture{L"Capture Source"};
    testsupport::TestSourceFilter m_preview{L"Preview Source"};
    testsupport::TestSourceFilter m_recv{L"Recv Source"};
};

// A filter of its own, with the one reference its creator holds; null (and
// a test failure) when it cannot be created.
inline CTarvelin* NewFilter()
{
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CTarvelin*>(CTarvelin::CreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    if (pFilter) {
        pFilter->NonDelegatingAddRef();
    }
    return pFilter;
}

// Bytes 0, 1, 2 ... wrapping at 251, so that no two nearby planes look alike.
inline std::vector<BYTE> Pattern(size_t count, unsigned seed = 0)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<BYTE>((i + seed) % 251);
    }
    return bytes;
}

}  // namespace pintest
