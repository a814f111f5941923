// "Capture In": the encoded stream or raw frames of the required size. YV12
// frames are re-ordered into I420 and NV12 frames converted into I420; the
// encoder device's fragments are assembled into whole units.
#pragma once

#include "pins/reporting_input_pin.h"

#include <atomic>

class CVideoCaptureInputPin : public CReportingInputPin {
public:
    // Size of the assembly buffer at least, and of every encoder-device unit.
    static constexpr LONG kAssemblyBufferSize = 3145728;

    // The pin, or null when it cannot be created.
    static CVideoCaptureInputPin* Create(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);
    ~CVideoCaptureInputPin() override;

    // The table's answer; YV12 and NV12 only at a size the re-order can place.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    // A flush makes the unit being assembled stale.
    STDMETHODIMP BeginFlush() override;

private:
    CVideoCaptureInputPin(CPinOwner* pFilter, HRESULT* phr, LPCWSTR pName);

    HRESULT ApplyConnectionType(VideoFormatInfo* pInfo, bool bConvert) override;
    HRESULT ApplyStreamType(VideoFormatInfo* pInfo, bool bConvert) override;
    bool KeepConversion(VideoFormatInfo* pInfo, bool bDevice, bool bConvert) const;
    // Whether the type in *pInfo is NV12 to convert into I420; it is then
    // reported as I420.
    bool ConvertsNv12(VideoFormatInfo* pInfo, bool bDevice) const;
    void RenderSample(IMediaSample* pSample, BYTE* pData, LONG length) override;

    // Makes the buffer hold a unit and, when re-ordering, one frame of the
    // given size.
    HRESULT ReserveAssemblyBuffer(bool bReorder, LONG width, LONG height);
    void FreeAssemblyBuffer();

    // One fragment of the encoder device's stream.
    void ReceiveFragment(IMediaSample* pSample, BYTE* pData, LONG length);
    // A fragment that does not end its unit, in the ordinary case.
    bool TakeQuietly(IMediaSample* pSample) override;
    // Adds a fragment that fits to the unit being assembled.
    void AppendFragment(const SampleStamp& stamp, const BYTE* pData, LONG length);
    // One whole unit from the sample's memory, re-ordered when it is YV12.
    void DeliverUnit(const SampleStamp& stamp, BYTE* pData, LONG length);
    // A YV12 frame of a geometry PlanarFrameBytes accepts, into I420.
    static void ReorderFrame(BYTE* pDest, const BYTE* pSource, LONG width, LONG height);
    // An NV12 frame of a geometry PlanarFrameBytes accepts, into I420.
    static void ConvertNv12Frame(BYTE* pDest, const BYTE* pSource, LONG width, LONG height);

    BYTE* m_pAssemblyBuffer;
    LONG m_cbAssemblyBuffer;  // bytes allocated
    LONG m_cbAssembled;       // bytes of the unit being built
    bool m_bDiscardingUnit;   // a fragment of this unit was lost: drop it to its end
    bool m_bReorderToI420;
    // Set by a flush on its own thread; the next fragment starts a new unit.
    std::atomic<bool> m_bUnitFlushed{false};
    // The frames made into I420 (m_bReorderToI420) come as NV12 and are converted.
    bool m_bNv12ToI420 = false;
    // The unit being assembled carries the times and flags of its first
    // fragment with times (or of its first fragment, while none has).
    SampleStamp m_UnitStamp;
};
