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
 *   what you keep. A SampleCallback is only ever called with a non-null
 *   context and a length greater than zero, and only with bytes that the
 *   upstream filter supplied: never more of a sample than its buffer holds.
 * - ITarvelin's delivery is not paced by the graph's clock and carries no
 *   time stamps: each unit is handed on as soon as its sample arrives.
 *   ITarvelin2 (below) adds time stamps, formats, statistics and pacing.
 * - A FormatCallback runs on the thread that connects the pin, inside
 *   IPin::ReceiveConnection, with the filter lock held: it must not wait for
 *   another thread that changes the graph's state or connections, and Pause,
 *   Run or a connection change called from it answer VFW_E_WRONG_STATE. It
 *   may also run on a pin's streaming thread when a sample announces a new
 *   media type; it is then a callback like a SampleCallback (below).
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
 *   be freed as soon as it returns. It skips a running callback only where
 *   waiting for it would wait for itself: a callback on the calling thread
 *   (a callback may re-register its own pin), or one whose thread is itself
 *   waiting, in a Set...Callback method or in Stop, directly or through
 *   other such waits, for the calling thread, in this filter or any other
 *   in the process. Callbacks that re-register each other's pins at once
 *   therefore all return; each must then not free the others' contexts from
 *   inside its own callback. Every other callback is waited for.
 * - Because a setter waits for the old callback, call it from no thread that
 *   the callback itself waits for: a window's thread whose window the
 *   callback sends a message to (SendMessage) deadlocks, and so does a thread
 *   holding a lock that the callback takes.
 * - SetCaptureFormat and SetPreviewFormat set what the next connection of the
 *   pin must have. A connection already made streams on: its own type is
 *   not judged again, also when its samples carry it, and what a type
 *   without a frame size describes stays the size in force at connection.
 *   Only a sample announcing a different type is judged by the new size.
 * - A FormatCallback gets a record of its own: writing into it changes
 *   nothing the pin does.
 * - A callback that throws a C++ exception ends there: the sample counts as
 *   handed over and the pin goes on. This holds natively, for 64-bit hosts,
 *   and for 32-bit hosts whose exceptions are the operating system's (as a
 *   Visual C++ host's are). A 32-bit host built with a compiler whose
 *   exceptions unwind by its own tables, linked with its own static copy of
 *   that run time, cannot have its exceptions caught by any module: the
 *   process ends. Do not let exceptions leave a callback.
 *
 * Stopping and the end of the stream
 * - Every IMediaFilter::Stop returns only once no sample callback that began
 *   before it is still running, also when another thread stopped the filter
 *   first, by the rule of the setters: only the calling thread's own callback
 *   and those that wait for the calling thread are not waited for. So a
 *   callback may stop the filter (an "enough frames" rule): no new delivery
 *   begins, and Stop returns once the other callbacks have. Leaving the
 *   stopped state and connecting or disconnecting a pin likewise wait for
 *   the deliveries that began before the stop.
 * - None of these waits holds a lock that a callback may ask for, so from a
 *   callback any call on the filter, its pins and ITarvelin is fine, with
 *   these exceptions, which would wait for the callback itself: Pause, Run,
 *   connecting or disconnecting a pin while the filter is stopped (they
 *   answer VFW_E_WRONG_STATE at once and change nothing).
 * - No call into the filter graph manager belongs in a streaming thread, a
 *   callback's included: the graph manager holds its own lock while it
 *   waits for the filter. Stop, pause or rebuild the graph from another
 *   thread.
 * - The filter is the graph's renderer (IAMFilterMiscFlags). Once every
 *   connected pin has had its end of stream while the graph runs (or has
 *   paused), the graph gets one EC_COMPLETE, with the filter as its second
 *   parameter; with no pin connected it gets one at each Run. After a pin's
 *   end of stream its samples are refused (VFW_E_SAMPLE_REJECTED_EOS) until
 *   Stop or a flush. During a flush (BeginFlush to EndFlush) a pin refuses
 *   samples with S_FALSE and ignores the end of stream; EndFlush starts the
 *   pin's stream again. No event of a run is sent after its Stop returns.
 * - As a renderer the filter answers IMediaSeeking and IMediaPosition,
 *   whatever is connected: each call goes to the upstream pin of the first
 *   connected input (Capture In, Preview In, Recv In) that seeks, or answers
 *   E_NOTIMPL. While it runs, its current position is the last delivered
 *   unit's start plus the segment's start (the pins note it from the first
 *   question on), and at the end of the stream the stop position.
 * - From the encoder device, "Capture In" hands on YV12 and NV12 as they
 *   came and reports them as they are: its units need not be whole frames.
 *
 * Identifiers
 * - No import library holds this module's identifiers (neither uuid nor
 *   strmiids). C and C++ alike: in exactly one source file of the host,
 *   include <initguid.h> before this header; that file then defines
 *   CLSID_Tarvelin, IID_ITarvelin, IID_ITarvelin2, TARVELIN_SUBTYPE_I420
 *   and MEDIASUBTYPE_TarvelinEncoded, and every other file refers to them.
 * - C++ with mingw-w64 or MSVC: ITarvelin and ITarvelin2 carry their uuids, so
 *   __uuidof(ITarvelin), IID_PPV_ARGS(&p), Microsoft::WRL::ComPtr<ITarvelin>
 *   and _COM_SMARTPTR_TYPEDEF(ITarvelin, __uuidof(ITarvelin)) (after
 *   <comdef.h>) work without <initguid.h>; CLSID_Tarvelin still needs it.
 * - C call macros in the COBJMACROS style (ITarvelin_SetRecvCallback(p, cb,
 *   ctx) and one for every method) exist when COBJMACROS is defined before
 *   this header, in C and in C++.
 */
#ifndef TARVELIN_H
#define TARVELIN_H

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {5FCAE301-17B8-4E3F-A55A-D3CD7AA81E28} */
DEFINE_GUID(CLSID_Tarvelin, 0x5fcae301, 0x17b8, 0x4e3f, 0xa5, 0x5a, 0xd3, 0xcd, 0x7a, 0xa8, 0x1e, 0x28);

/* {A62DA2E0-2D3F-4D84-B8FC-815F5B8BFAE9} */
DEFINE_GUID(IID_ITarvelin, 0xa62da2e0, 0x2d3f, 0x4d84, 0xb8, 0xfc, 0x81, 0x5f, 0x5b, 0x8b, 0xfa, 0xe9);

/* {7C1E9B54-3A2D-4F61-9E0B-5D48C2A7F316} */
DEFINE_GUID(IID_ITarvelin2, 0x7c1e9b54, 0x3a2d, 0x4f61, 0x9e, 0x0b, 0x5d, 0x48, 0xc2, 0xa7, 0xf3, 0x16);

/* Subtypes that the SDK's headers may lack, under names no SDK uses. */
/* {30323449-0000-0010-8000-00AA00389B71}: planar 4:2:0 'I420', accepted by
 * all three pins; "Capture In" also delivers its YV12 and NV12 input as
 * I420. */
DEFINE_GUID(TARVELIN_SUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
/* {8D2D71CB-243F-45E3-B2D8-5FD7967EC09B}: the encoded stream that "Capture In"
 * accepts and delivers unchanged. */
DEFINE_GUID(MEDIASUBTYPE_TarvelinEncoded, 0x8d2d71cb, 0x243f, 0x45e3, 0xb2, 0xd8, 0x5f, 0xd7, 0x96, 0x7e, 0xc0, 0x9b);

/* The filter's registered name and its pins' names, e.g. for
 * IFilterGraph::AddFilter and IBaseFilter::FindPin. */
#define TARVELIN_FILTER_NAME L"Vellox Video Transfer"
#define TARVELIN_PIN_CAPTURE L"Capture In"
#define TARVELIN_PIN_PREVIEW L"Preview In"
#define TARVELIN_PIN_RECV L"Recv In"

#pragma pack(push, 1)
/* Format of a newly connected capture or preview stream: 44 bytes, little-endian. */
typedef struct VideoFormatInfo {
    LONG width;     /* pixels */
    LONG height;    /* rows; negative for a top-down frame, as the format gave it */
    LONG frameRate; /* whole frames per second */
    GUID majortype;
    GUID subtype; /* as delivered: YV12 and NV12 capture as I420, RGB24 preview as YUY2 */
} VideoFormatInfo;
#pragma pack(pop)

/* A record's size, checked where the header is compiled. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define TARVELIN_RECORD_SIZE(type, size) static_assert(sizeof(type) == (size), #type " is " #size " bytes")
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TARVELIN_RECORD_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " is " #size " bytes")
#else
/* Older C and C++: an array of negative size when the record has another size. */
#define TARVELIN_RECORD_SIZE(type, size) typedef char Tarvelin##type##Is##size##Bytes[sizeof(type) == (size) ? 1 : -1]
#endif

TARVELIN_RECORD_SIZE(VideoFormatInfo, 44);

/* The callbacks are __cdecl whatever the host's default calling convention
 * (x64 has only one and ignores the keyword). */

/* Receives one delivered unit: context, first byte, length in bytes (> 0). */
typedef void(__cdecl* SampleCallback)(void* context, BYTE* data, LONG length);

/* Receives one format report: context (may be null), record, size (44). */
typedef void(__cdecl* FormatCallback)(void* context, VideoFormatInfo* format, int size);

/* ITarvelin2: every unit with its time, format and number, the pins'
 * statistics, the latest unit on request, and delivery paced by the graph's
 * clock. It extends ITarvelin, whose methods and behaviour stay as they are.
 *
 * - Units go to a TarvelinUnitCallback on the same threads and under the same
 *   rules as a SampleCallback: the record and its bytes are valid only until
 *   the callback returns. It also gets a record for the end of a pin's stream
 *   and for the start of a flush. Where a pin has both callbacks, each data
 *   unit goes to the SampleCallback first, then to the TarvelinUnitCallback.
 * - A unit counts as delivered when the pin hands it on, whether or not a
 *   callback takes it.
 * - A flush's record follows every unit record of the stream before it: a
 *   unit still on its way to the unit callback when the flush begins is
 *   stale and not given to it (the SampleCallback gets it as before), and
 *   one the unit callback already has is followed by the flush's record as
 *   soon as it returns. BeginFlush does not wait for either.
 * - SetUnitCallback never waits: a callback may replace any registration,
 *   and a window's thread may register whatever the callbacks wait for. The
 *   registration it replaced gets its release call exactly once, as soon as
 *   no delivery still uses it: within SetUnitCallback when none does,
 *   otherwise on the delivering thread right after that delivery's callback
 *   returns. Destroying the filter releases the registrations it still holds.
 * - Pacing: with SetClockPacing(TRUE), while the filter runs with a
 *   reference clock, a unit whose sample has a start time is delivered no
 *   earlier than that time in stream time; while paused, such a unit waits
 *   for Run. Stop, a flush and a disconnection end the wait: that unit is not
 *   delivered, and its sample is answered S_OK. A unit more than 10 ms past
 *   its time when it arrives while running is delivered at once, flagged
 *   TARVELIN_LATE and counted, and a quality message goes upstream. While a
 *   unit waits, the setters do not wait for it. */

/* Pin indices. */
#define TARVELIN_CAPTURE 0
#define TARVELIN_PREVIEW 1
#define TARVELIN_RECV 2

/* TarvelinUnit.kind */
#define TARVELIN_UNIT_SAMPLE 0        /* a unit of video */
#define TARVELIN_UNIT_END_OF_STREAM 1 /* the pin had EndOfStream; no data */
#define TARVELIN_UNIT_FLUSH 2         /* a flush began: units before it are stale */

/* TarvelinUnit.flags */
#define TARVELIN_TIME_VALID 0x1      /* start holds the sample's start time */
#define TARVELIN_STOP_VALID 0x2      /* stop holds the sample's stop time */
#define TARVELIN_SYNC_POINT 0x4      /* the sample is a sync point */
#define TARVELIN_DISCONTINUITY 0x8   /* the sample is a discontinuity */
#define TARVELIN_FORMAT_CHANGED 0x10 /* first unit after a connection or a type change */
#define TARVELIN_LATE 0x20           /* a paced unit delivered after its time */

/* One unit as a pin delivers it: 80 bytes for 32- and 64-bit hosts alike. */
typedef struct TarvelinUnit {
    ULONG cbSize;         /* sizeof(TarvelinUnit) */
    ULONG pin;            /* TARVELIN_CAPTURE, TARVELIN_PREVIEW or TARVELIN_RECV */
    ULONG kind;           /* TARVELIN_UNIT_... */
    ULONG flags;          /* TARVELIN_... flags */
    ULONG sequence;       /* data units this pin delivered since its connection, before this one */
    ULONG reserved;       /* 0 */
    REFERENCE_TIME start; /* stream time in 100 ns, if TARVELIN_TIME_VALID */
    REFERENCE_TIME stop;  /* stream time in 100 ns, if TARVELIN_STOP_VALID */
    GUID subtype;         /* as delivered: YV12 and NV12 capture as I420, RGB24 preview as YUY2 */
    LONG width;           /* pixels; 0 when the format gives none */
    LONG height;          /* rows, always positive; 0 when the format gives none */
    LONG stride;          /* bytes per row of the first plane as delivered; 0 for the encoded stream */
    LONG length;          /* bytes at data; 0 for end-of-stream and flush records */
    const BYTE* data;     /* the unit's bytes; null for end-of-stream and flush records */
} TarvelinUnit;

/* A pin's figures since its latest connection: 80 bytes for both widths. */
typedef struct TarvelinPinStatistics {
    ULONG cbSize;                 /* set by the caller: sizeof(TarvelinPinStatistics) */
    ULONG reserved;               /* 0 */
    ULONGLONG samplesReceived;    /* every Receive that reached the pin, whatever its answer */
    ULONGLONG unitsDelivered;     /* data units handed on */
    ULONGLONG bytesDelivered;     /* their bytes */
    ULONGLONG samplesRefused;     /* samples answered with a failure */
    ULONGLONG samplesDropped;     /* samples answered with success whose data reached no unit */
    ULONGLONG unitsLate;          /* paced units delivered after their time */
    ULONGLONG endOfStreams;       /* ends of stream taken (not those during a flush) */
    ULONGLONG callbackExceptions; /* host callbacks that threw; the module caught them */
    HRESULT lastError;            /* the last failure answered to a sample; S_OK if none */
} TarvelinPinStatistics;

TARVELIN_RECORD_SIZE(TarvelinUnit, 80);
TARVELIN_RECORD_SIZE(TarvelinPinStatistics, 80);

/* Receives one unit or one end-of-stream or flush record of a pin. */
typedef void(__cdecl* TarvelinUnitCallback)(void* context, const TarvelinUnit* unit);

/* Told that a registration is no longer used: its context may be freed. */
typedef void(__cdecl* TarvelinReleaseCallback)(void* context);

#ifdef __cplusplus
}
#endif

/* Every method answers S_OK. */
#undef INTERFACE
#define INTERFACE ITarvelin
DECLARE_INTERFACE_(ITarvelin, IUnknown)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    /* Sets the receiver of every "Capture In" unit; a null callback or context switches that delivery off. */
    STDMETHOD(SetCaptureCallback)(THIS_ SampleCallback callback, void* context) PURE;
    /* Sets the receiver of every "Preview In" frame; a null callback or context switches that delivery off. */
    STDMETHOD(SetPreviewCallback)(THIS_ SampleCallback callback, void* context) PURE;
    /* Sets the receiver of the capture pin's format reports; a null callback switches them off. */
    STDMETHOD(SetCaptureFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    /* Sets the receiver of the preview pin's format reports; a null callback switches them off. */
    STDMETHOD(SetPreviewFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    /* Sets the frame size the next capture connection must have, and the rate reported when its format gives none. */
    STDMETHOD(SetCaptureFormat)(THIS_ int width, int height, int frameRate) PURE;
    /* Sets the same for the next preview connection. */
    STDMETHOD(SetPreviewFormat)(THIS_ int width, int height, int frameRate) PURE;
    /* Sets the receiver of every "Recv In" sample; a null callback or context switches that delivery off. */
    STDMETHOD(SetRecvCallback)(THIS_ SampleCallback callback, void* context) PURE;
};
#undef INTERFACE

/* The uuid behind __uuidof(ITarvelin): the value of IID_ITarvelin. */
#ifdef __cplusplus
#if defined(_MSC_VER)
struct __declspec(uuid("a62da2e0-2d3f-4d84-b8fc-815f5b8bfae9")) ITarvelin;
#elif defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(ITarvelin, 0xa62da2e0, 0x2d3f, 0x4d84, 0xb8, 0xfc, 0x81, 0x5f, 0x5b, 0x8b, 0xfa, 0xe9)
#endif
#endif

#ifdef COBJMACROS
#if defined(__cplusplus) && !defined(CINTERFACE)
#define ITarvelin_QueryInterface(This, riid, ppv) (This)->QueryInterface(riid, ppv)
#define ITarvelin_AddRef(This) (This)->AddRef()
#define ITarvelin_Release(This) (This)->Release()
#define ITarvelin_SetCaptureCallback(This, callback, context) (This)->SetCaptureCallback(callback, context)
#define ITarvelin_SetPreviewCallback(This, callback, context) (This)->SetPreviewCallback(callback, context)
#define ITarvelin_SetCaptureFormatCallback(This, callback, context) (This)->SetCaptureFormatCallback(callback, context)
#define ITarvelin_SetPreviewFormatCallback(This, callback, context) (This)->SetPreviewFormatCallback(callback, context)
#define ITarvelin_SetCaptureFormat(This, width, height, frameRate) (This)->SetCaptureFormat(width, height, frameRate)
#define ITarvelin_SetPreviewFormat(This, width, height, frameRate) (This)->SetPreviewFormat(width, height, frameRate)
#define ITarvelin_SetRecvCallback(This, callback, context) (This)->SetRecvCallback(callback, context)
#else
#define ITarvelin_QueryInterface(This, riid, ppv) (This)->lpVtbl->QueryInterface(This, riid, ppv)
#define ITarvelin_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ITarvelin_Release(This) (This)->lpVtbl->Release(This)
#define ITarvelin_SetCaptureCallback(This, callback, context) \
    (This)->lpVtbl->SetCaptureCallback(This, callback, context)
#define ITarvelin_SetPreviewCallback(This, callback, context) \
    (This)->lpVtbl->SetPreviewCallback(This, callback, context)
#define ITarvelin_SetCaptureFormatCallback(This, callback, context) \
    (This)->lpVtbl->SetCaptureFormatCallback(This, callback, context)
#define ITarvelin_SetPreviewFormatCallback(This, callback, context) \
    (This)->lpVtbl->SetPreviewFormatCallback(This, callback, context)
#define ITarvelin_SetCaptureFormat(This, width, height, frameRate) \
    (This)->lpVtbl->SetCaptureFormat(This, width, height, frameRate)
#define ITarvelin_SetPreviewFormat(This, width, height, frameRate) \
    (This)->lpVtbl->SetPreviewFormat(This, width, height, frameRate)
#define ITarvelin_SetRecvCallback(This, callback, context) (This)->lpVtbl->SetRecvCallback(This, callback, context)
#endif
#endif

/* Answers E_INVALIDARG for a pin index other than TARVELIN_CAPTURE,
 * TARVELIN_PREVIEW and TARVELIN_RECV. */
#undef INTERFACE
#define INTERFACE ITarvelin2
DECLARE_INTERFACE_(ITarvelin2, ITarvelin)
{
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** ppv) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    STDMETHOD(SetCaptureCallback)(THIS_ SampleCallback callback, void* context) PURE;
    STDMETHOD(SetPreviewCallback)(THIS_ SampleCallback callback, void* context) PURE;
    STDMETHOD(SetCaptureFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    STDMETHOD(SetPreviewFormatCallback)(THIS_ FormatCallback callback, void* context) PURE;
    STDMETHOD(SetCaptureFormat)(THIS_ int width, int height, int frameRate) PURE;
    STDMETHOD(SetPreviewFormat)(THIS_ int width, int height, int frameRate) PURE;
    STDMETHOD(SetRecvCallback)(THIS_ SampleCallback callback, void* context) PURE;

    /* Replaces the pin's unit registration, never waiting; the replaced one's release runs once it is unused (a null callback switches units off). */
    STDMETHOD(SetUnitCallback)(THIS_ ULONG pin, TarvelinUnitCallback callback, void* context, TarvelinReleaseCallback release) PURE;
    /* Copies the pin's figures; E_INVALIDARG, writing nothing, when stats->cbSize is below sizeof(TarvelinPinStatistics). */
    STDMETHOD(GetPinStatistics)(THIS_ ULONG pin, TarvelinPinStatistics* stats) PURE;
    /* Switches delivery paced by the graph's clock on or off (off by default). */
    STDMETHOD(SetClockPacing)(THIS_ BOOL pace) PURE;
    /* Switches the keeping of a copy of the pin's latest delivered unit on or off; off drops the copy. */
    STDMETHOD(SetKeepLatest)(THIS_ ULONG pin, BOOL keep) PURE;
    /* Copies the kept unit and its record (data points into buffer): S_OK, S_FALSE when none is kept, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) with *pcbUnit set when buffer is null or too small; never waits for a delivery. */
    STDMETHOD(GetLatestUnit)(THIS_ ULONG pin, BYTE* buffer, LONG cbBuffer, LONG* pcbUnit, TarvelinUnit* unit) PURE;
};
#undef INTERFACE

/* The uuid behind __uuidof(ITarvelin2): the value of IID_ITarvelin2. */
#ifdef __cplusplus
#if defined(_MSC_VER)
struct __declspec(uuid("7c1e9b54-3a2d-4f61-9e0b-5d48c2a7f316")) ITarvelin2;
#elif defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(ITarvelin2, 0x7c1e9b54, 0x3a2d, 0x4f61, 0x9e, 0x0b, 0x5d, 0x48, 0xc2, 0xa7, 0xf3, 0x16)
#endif
#endif

#ifdef COBJMACROS
/* ITarvelin's methods sit in the same slots under the same names. */
#define ITarvelin2_QueryInterface(This, riid, ppv) ITarvelin_QueryInterface(This, riid, ppv)
#define ITarvelin2_AddRef(This) ITarvelin_AddRef(This)
#define ITarvelin2_Release(This) ITarvelin_Release(This)
#define ITarvelin2_SetCaptureCallback(This, callback, context) ITarvelin_SetCaptureCallback(This, callback, context)
#define ITarvelin2_SetPreviewCallback(This, callback, context) ITarvelin_SetPreviewCallback(This, callback, context)
#define ITarvelin2_SetCaptureFormatCallback(This, callback, context) \
    ITarvelin_SetCaptureFormatCallback(This, callback, context)
#define ITarvelin2_SetPreviewFormatCallback(This, callback, context) \
    ITarvelin_SetPreviewFormatCallback(This, callback, context)
#define ITarvelin2_SetCaptureFormat(This, width, height, frameRate) \
    ITarvelin_SetCaptureFormat(This, width, height, frameRate)
#define ITarvelin2_SetPreviewFormat(This, width, height, frameRate) \
    ITarvelin_SetPreviewFormat(This, width, height, frameRate)
#define ITarvelin2_SetRecvCallback(This, callback, context) ITarvelin_SetRecvCallback(This, callback, context)
#if defined(__cplusplus) && !defined(CINTERFACE)
#define ITarvelin2_SetUnitCallback(This, pin, callback, context, release) \
    (This)->SetUnitCallback(pin, callback, context, release)
#define ITarvelin2_GetPinStatistics(This, pin, stats) (This)->GetPinStatistics(pin, stats)
#define ITarvelin2_SetClockPacing(This, pace) (This)->SetClockPacing(pace)
#define ITarvelin2_SetKeepLatest(This, pin, keep) (This)->SetKeepLatest(pin, keep)
#define ITarvelin2_GetLatestUnit(This, pin, buffer, cbBuffer, pcbUnit, unit) \
    (This)->GetLatestUnit(pin, buffer, cbBuffer, pcbUnit, unit)
#else
#define ITarvelin2_SetUnitCallback(This, pin, callback, context, release) \
    (This)->lpVtbl->SetUnitCallback(This, pin, callback, context, release)
#define ITarvelin2_GetPinStatistics(This, pin, stats) (This)->lpVtbl->GetPinStatistics(This, pin, stats)
#define ITarvelin2_SetClockPacing(This, pace) (This)->lpVtbl->SetClockPacing(This, pace)
#define ITarvelin2_SetKeepLatest(This, pin, keep) (This)->lpVtbl->SetKeepLatest(This, pin, keep)
#define ITarvelin2_GetLatestUnit(This, pin, buffer, cbBuffer, pcbUnit, unit) \
    (This)->lpVtbl->GetLatestUnit(This, pin, buffer, cbBuffer, pcbUnit, unit)
#endif
#endif

/* Defaults of the capture and preview pins until the host sets others. */
#define TARVELIN_DEFAULT_WIDTH 1280
#define TARVELIN_DEFAULT_HEIGHT 720
#define TARVELIN_DEFAULT_FRAME_RATE 30

#endif /* TARVELIN_H */
