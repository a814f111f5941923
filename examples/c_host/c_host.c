/* A host of the video transfer filter in plain C.
 *
 * Writes a small uncompressed AVI file (YUY2, 160x120, 8 frames), builds a
 * graph with the platform's filter graph manager in which the file source
 * and the splitter that Connect finds feed the filter's "Recv In" pin, counts
 * the samples that reach the registered callback, and runs until the graph
 * completes (the filter is its renderer and sends EC_COMPLETE).
 *
 * The module must be registered first: regsvr32 tarvelin.ax.
 * Exit code 0 when every frame of the file arrived whole, else 1.
 */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>

/* This file defines the module's identifiers (CLSID_Tarvelin, IID_ITarvelin). */
#include <initguid.h>
#include <tarvelin.h>

#define WIDTH 160
#define HEIGHT 120
#define FRAMES 8
#define FPS 30
#define FRAME_BYTES (WIDTH * HEIGHT * 2) /* YUY2: 2 bytes a pixel */

/* ---- The AVI file: RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf } },
 *      LIST 'movi' { one '00dc' chunk per frame }, idx1 }, little-endian. */

static void Put16(FILE* f, WORD v)
{
    fputc(v & 0xff, f);
    fputc(v >> 8, f);
}

static void Put32(FILE* f, DWORD v)
{
    Put16(f, (WORD)(v & 0xffff));
    Put16(f, (WORD)(v >> 16));
}

static void PutCode(FILE* f, const char* code) { fwrite(code, 1, 4, f); }

static int WriteAvi(const wchar_t* path)
{
    static BYTE frame[FRAME_BYTES];
    const DWORD yuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
    const DWORD strlSize = 4 + (8 + 56) + (8 + 40);
    const DWORD hdrlSize = 4 + (8 + 56) + (8 + strlSize);
    const DWORD moviSize = 4 + FRAMES * (8 + FRAME_BYTES);
    const DWORD riffSize = 4 + (8 + hdrlSize) + (8 + moviSize) + (8 + 16 * FRAMES);
    int i, ok;
    FILE* f = _wfopen(path, L"wb");
    if (!f)
        return 0;

    PutCode(f, "RIFF"); Put32(f, riffSize); PutCode(f, "AVI ");
    PutCode(f, "LIST"); Put32(f, hdrlSize); PutCode(f, "hdrl");

    PutCode(f, "avih"); Put32(f, 56);
    Put32(f, 1000000 / FPS);       /* microseconds a frame */
    Put32(f, FRAME_BYTES * FPS);   /* bytes a second */
    Put32(f, 0);                   /* padding granularity */
    Put32(f, 0x10);                /* AVIF_HASINDEX */
    Put32(f, FRAMES);              /* total frames */
    Put32(f, 0);                   /* initial frames */
    Put32(f, 1);                   /* streams */
    Put32(f, FRAME_BYTES);         /* suggested buffer size */
    Put32(f, WIDTH); Put32(f, HEIGHT);
    Put32(f, 0); Put32(f, 0); Put32(f, 0); Put32(f, 0); /* reserved */

    PutCode(f, "LIST"); Put32(f, strlSize); PutCode(f, "strl");
    PutCode(f, "strh"); Put32(f, 56);
    PutCode(f, "vids"); Put32(f, yuy2); /* type, handler */
    Put32(f, 0);                        /* flags */
    Put16(f, 0); Put16(f, 0);           /* priority, language */
    Put32(f, 0);                        /* initial frames */
    Put32(f, 1); Put32(f, FPS);         /* scale, rate: FPS frames a second */
    Put32(f, 0); Put32(f, FRAMES);      /* start, length */
    Put32(f, FRAME_BYTES);              /* suggested buffer size */
    Put32(f, 0xFFFFFFFF);               /* quality: default */
    Put32(f, 0);                        /* sample size: one frame a chunk */
    Put16(f, 0); Put16(f, 0); Put16(f, WIDTH); Put16(f, HEIGHT); /* frame rectangle */
    PutCode(f, "strf"); Put32(f, 40);   /* BITMAPINFOHEADER */
    Put32(f, 40); Put32(f, WIDTH); Put32(f, HEIGHT);
    Put16(f, 1); Put16(f, 16);          /* planes, bits a pixel */
    Put32(f, yuy2); Put32(f, FRAME_BYTES);
    Put32(f, 0); Put32(f, 0); Put32(f, 0); Put32(f, 0); /* resolution, colours */

    PutCode(f, "LIST"); Put32(f, moviSize); PutCode(f, "movi");
    for (i = 0; i < FRAMES; ++i) {
        memset(frame, 0x10 * (i + 1), sizeof frame); /* each frame its own grey */
        PutCode(f, "00dc"); Put32(f, FRAME_BYTES);
        fwrite(frame, 1, sizeof frame, f);
    }
    /* The index: each chunk's offset counts from the 'movi' code. */
    PutCode(f, "idx1"); Put32(f, 16 * FRAMES);
    for (i = 0; i < FRAMES; ++i) {
        PutCode(f, "00dc"); Put32(f, 0x10); /* AVIIF_KEYFRAME */
        Put32(f, 4 + i * (8 + FRAME_BYTES)); Put32(f, FRAME_BYTES);
    }
    ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

/* ---- The sample callback. It runs on the splitter's streaming thread; the
 * bytes are valid only until it returns, so copy what you keep. */

typedef struct Counter {
    volatile LONG frames; /* samples of one whole frame */
    volatile LONG others; /* samples of any other length */
} Counter;

static void __cdecl OnSample(void* context, BYTE* data, LONG length)
{
    Counter* counter = (Counter*)context;
    (void)data;
    InterlockedIncrement(length == FRAME_BYTES ? &counter->frames : &counter->others);
}

/* Prints the call that failed and leaves main through its clean-up. */
#define TRY(call)                                                       \
    if (FAILED(hr = (call))) {                                          \
        printf("%s failed: 0x%08lX\n", #call, (unsigned long)hr);       \
        goto done;                                                      \
    }

int main(void)
{
    Counter counter = {0, 0};
    wchar_t path[MAX_PATH];
    IBaseFilter* filter = NULL;
    ITarvelin* tarvelin = NULL;
    IGraphBuilder* graph = NULL;
    IBaseFilter* source = NULL;
    IEnumPins* pins = NULL;
    IPin* fileOut = NULL;
    IPin* recvIn = NULL;
    IMediaControl* control = NULL;
    IMediaEvent* events = NULL;
    LONG code = 0;
    HRESULT hr;
    int ok = 0;

    GetTempPathW(MAX_PATH - 16, path);
    StringCchCatW(path, MAX_PATH, L"c_host.avi");
    if (!WriteAvi(path)) {
        printf("cannot write %ls\n", path);
        return 1;
    }
    CoInitializeEx(NULL, COINIT_MULTITHREADED);

    /* The filter, created from its registration, and its control interface. */
    TRY(CoCreateInstance(&CLSID_Tarvelin, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void**)&filter));
    TRY(IBaseFilter_QueryInterface(filter, &IID_ITarvelin, (void**)&tarvelin));
    TRY(ITarvelin_SetRecvCallback(tarvelin, OnSample, &counter));

    /* The graph: file source -> splitter (found by Connect) -> "Recv In". */
    TRY(CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder, (void**)&graph));
    TRY(IGraphBuilder_AddFilter(graph, filter, TARVELIN_FILTER_NAME));
    TRY(IGraphBuilder_AddSourceFilter(graph, path, L"File", &source));
    TRY(IBaseFilter_EnumPins(source, &pins));
    TRY(IEnumPins_Next(pins, 1, &fileOut, NULL)); /* the file source has one pin */
    TRY(IBaseFilter_FindPin(filter, TARVELIN_PIN_RECV, &recvIn));
    TRY(IGraphBuilder_Connect(graph, fileOut, recvIn));

    /* Run until the filter has had the end of the stream. */
    TRY(IGraphBuilder_QueryInterface(graph, &IID_IMediaControl, (void**)&control));
    TRY(IGraphBuilder_QueryInterface(graph, &IID_IMediaEvent, (void**)&events));
    TRY(IMediaControl_Run(control));
    TRY(IMediaEvent_WaitForCompletion(events, 10000, &code));
    /* Stop returns once no callback is running: the count is final. */
    TRY(IMediaControl_Stop(control));

    printf("%ld of %d frames (%dx%d YUY2) through \"%ls\", %ld other samples, %s\n", counter.frames, FRAMES,
           WIDTH, HEIGHT, TARVELIN_PIN_RECV, counter.others, code == EC_COMPLETE ? "EC_COMPLETE" : "no EC_COMPLETE");
    ok = code == EC_COMPLETE && counter.frames == FRAMES && counter.others == 0;

done:
    if (control)
        IMediaControl_Stop(control);
    if (events)
        IMediaEvent_Release(events);
    if (control)
        IMediaControl_Release(control);
    if (recvIn)
        IPin_Release(recvIn);
    if (fileOut)
        IPin_Release(fileOut);
    if (pins)
        IEnumPins_Release(pins);
    if (source)
        IBaseFilter_Release(source);
    if (graph)
        IGraphBuilder_Release(graph);
    if (tarvelin)
        ITarvelin_Release(tarvelin);
    if (filter)
        IBaseFilter_Release(filter);
    CoUninitialize();
    DeleteFileW(path);
    return ok ? 0 : 1;
}
