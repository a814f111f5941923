/*
 * Host interface of the video transfer filter module.
 *
 * The module holds one DirectShow sink filter (CLSID_Tarvelin) with three
 * input pins, "Capture In", "Preview In" and "Recv In". A host adds the
 * filter to its graph, queries ITarvelin on it and registers plain function
 * callbacks, each with a context pointer that the module passes back
 * unchanged and never dereferences.
 *
 * Threads and lifetimes
 * - A SampleCallback runs on the streaming thread of the upstream filter that
 *   feeds the pin, inside that pin's IMemInputPin::Receive, with no lock of the
 *   filter held. The three pins deliver independently: callbacks of different
 *   pins may run at the same time on different threads.
 * - The bytes handed to a SampleCallback are valid only until it returns; copy
 *   what you keep. A callback is only ever called with a non-null context and
 *   a length greater than zero, never beyond the upstream sample's buffer.
 * - Delivery is not paced by the graph's clock and carries no time stamps:
 *   each unit is handed on as soon as its sample arrives.
 * - A FormatCallback runs on the thread that connects the pin, inside
 *   IPin::ReceiveConnection, with the filter lock held: it must not wait for
 *   another thread that changes the graph's state or connections. It may also
 *   run on a pin's streaming thread when a sample announces a new media type.
 * - While it searches, the graph builder's intelligent connect may connect a
 *   pin, let it report its format and disconnect it again; the report that
 *   counts is the last one before the graph runs.
 *
 * Registration
 * - Callbacks may be replaced at any time, also while samples flow: each
 *   delivery calls the function and context of one registration, never a mix
 *   of two. A registration lasts until it is replaced; registering a null
 *   function switches that delivery off.
 * - A Set...Callback method returns only once no callback of that pin is
 *   still running with the registration it replaced, so the old context may
 *   be freed as soon as it returns. Two exceptions keep callbacks from
 *   waiting for themselves: a callback running on the calling thread (a
 *   callback may re-register its own pin), and a callback whose thread is
 *   itself waiting in a Set...Callback method (two callbacks that re-register
 *   each other's pins at once both return; each must then not free the
 *   other's context from inside its own callback).
 * - SetCaptureFormat and SetPreviewFormat set what the next connection of the
 *   pin must have; a connection already made streams on unchanged.
 *
 * Stopping and the end of the stream
 * - Every IMediaFilter::Stop returns only once no sample callback is running,
 *   also when another thread stopped the filter first. Leaving the stopped
 *   state and connecting or disconnecting a pin likewise wait for deliveries
 *   that began before the stop.
 * - None of these waits holds a lock that a callback may ask for, so from a
 *   callback any call on the filter, its pins and ITarvelin is fine, with
 *   these exceptions, which would wait for the callback itself: Stop on the
 *   filter, and Pause, Run, connecting or disconnecting a pin while another
 *   thread has stopped it (they answer VFW_E_WRONG_STATE at once and change
 *   nothing), and any call into the filter graph manager that
 *   stops, pauses or rebuilds the graph (the graph manager holds its own lock
 *   while it waits for the filter; do that from another thread).
 * - The filter is the graph's renderer (IAMFilterMiscFlags). Once every
 *   connected pin has had its end of stream while the graph runs (or has
 *   paused), the graph gets one EC_COMPLETE, with the filter as its second
 *   parameter; a stop or a flush starts the count again.
 *
 * C hosts: include <initguid.h> before this header in exactly one source file
 * to define the identifiers.
 */
#ifndef TARVELIN_H
#define TARVELIN_H

#include <windows.h>
#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28} */
DEFINE_GUID(CLSID_Tarvelin, 0x5fcae301, 0x17b8, 0x4e3f, 0xa5, 0x5a, 0xd3, 0xcd, 0x7a, 0xa8, 0x1e, 0x28);

/* {A62DA2E0-2D3F-4D84-B8FC-815F5B8BFAE9} */
DEFINE_GUID(IID_ITarvelin, 0xa62da2e0, 0x2d3f, 0x4d84, 0xb8, 0xfc, 0x81, 0x5f, 0x5b, 0x8b, 0xfa, 0xe9);

#pragma pack(push, 1)
/* Format of a newly connected capture or preview stream: 44 bytes, little-endian. */
typedef struct VideoFormatInfo {
    LONG width;     /* pixels */
    LONG height;    /* rows; negative for a top-down frame, as the format gave it */
    LONG frameRate; /* whole frames per second */
    GUID majortype;
    GUID subtype; /* as delivered: YV12 capture is reported as I420, RGB24 preview as YUY2 */
} VideoFormatInfo;
#pragma pack(pop)

/* Receives one delivered unit: context, first byte, length in bytes (> 0). */
typedef void (*SampleCallback)(void* context, BYTE* data, LONG length);

/* Receives one format report: context (may be null), record, size (44). */
typedef void (*FormatCallback)(void* context, VideoFormatInfo* format, int size);

#ifdef __cplusplus
}
#endif

#undef INTERFACE
#define INTERFACE ITarvelin
DECLARE_INTERFACE_(ITarvelin, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    /* Receiver of every "Capture In" unit. */
    STDMETHOD(SetCaptureCallback)(THIS_ SampleCallback callback, void* context) PURE;
    /* Receiver of every "Preview In" frame. */
    STDMETHOD(SetPreviewCallback)(THIS_ SampleCallback callback, void* context) PURE;
    /* Receiver of the capture pin's format reports. */
    STDMETHOD(SetCaptureFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    /* Receiver of the preview pin's format reports. */
    STDMETHOD(SetPreviewFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    /* Frame size the next capture connection must have, and the rate reported when the format gives none. */
    STDMETHOD(SetCaptureFormat)(THIS_ int width, int height, int frameRate) PURE;
    /* The same for the next preview connection. */
    STDMETHOD(SetPreviewFormat)(THIS_ int width, int height, int frameRate) PURE;
    /* Receiver of every "Recv In" sample. */
    STDMETHOD(SetRecvCallback)(THIS_ SampleCallback callback, void* context) PURE;
};
#undef INTERFACE

/* Defaults of the capture and preview pins until the host sets others. */
#define TARVELIN_DEFAULT_WIDTH 1280
#define TARVELIN_DEFAULT_HEIGHT 720
#define TARVELIN_DEFAULT_FRAME_RATE 30

#endif /* TARVELIN_H */
