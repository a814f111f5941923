#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/, in the input formats that the
comments at the top of each fuzz target describe. Run it again after changing
a format; the files it writes are the ones kept in the repository."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


def i64(v):
    return struct.pack("<q", v)


# --- Media types (model::DecodeType) ---------------------------------------

MAJOR = {"video": 0, "audio": 3, "null": 4}
SUB = {"encoded": 0, "i420": 1, "yv12": 2, "yuy2": 3, "rgb24": 4, "rgb32": 5, "uyvy": 6, "rgb555": 7, "nv12": 8}
FORMAT = {"vi": 0, "vi2": 1, "none": 2, "mpeg2": 3, "null": 4}
LENGTH = {0: 0, 88: 1, 112: 2, 87: 3, 111: 4, 136: 5, 89: 6}


def guid_known(index):
    return u8(index << 2)


def guid_near(index, at, xor):
    return u8((index << 2) | 2) + u8(at) + u8(xor)


def guid_random(raw16):
    return u8(3) + raw16


def media_type(major="video", sub="i420", fmt="vi", cb=88, null_block=False, size="required", deltas=(0, 0),
               values=(0, 0), duration=333333, seed=1, major_bytes=None, sub_bytes=None, fmt_bytes=None):
    out = major_bytes if major_bytes is not None else guid_known(MAJOR[major])
    out += sub_bytes if sub_bytes is not None else guid_known(SUB[sub])
    out += fmt_bytes if fmt_bytes is not None else guid_known(FORMAT[fmt])
    shape = LENGTH.get(cb, 7)
    if null_block:
        shape |= 8
    shape |= {"required": 0, "delta": 1, "values": 2, "none": 3}[size] << 4
    if duration == 333333:
        dmode = 0
    elif duration == 0:
        dmode = 1
    elif duration is None:
        dmode = 3
    else:
        dmode = 2
    shape |= dmode << 6
    out += u8(shape)
    if shape & 7 == 7:
        out += u16(cb)
    out += u32(seed)
    if size == "delta":
        out += u8(deltas[0]) + u8(deltas[1])
    elif size == "values":
        out += i32(values[0]) + i32(values[1])
    if dmode == 2:
        out += i64(duration)
    return out


# --- acceptance_fuzzer --------------------------------------------------------

def acceptance_record(pin, mt, connect=True, device=False, null_context=False, required=None, rate=None):
    """required: None (kept), ("list", index), ("small", w, h) or ("values", w, h)."""
    selector = 0
    extra = b""
    if required is not None:
        if required[0] == "list":
            selector = 1 | (required[1] << 2)
        elif required[0] == "small":
            selector = 2
            extra = u8(required[1]) + u8(required[2])
        else:
            selector = 3
            extra = i32(required[1]) + i32(required[2])
    if rate is not None:
        selector |= 0x40
        extra += i32(rate)
    action = (1 if connect else 0) | (2 if device else 0) | (4 if null_context else 0)
    out = u8(pin) + u8(selector) + u8(action)
    if pin != 2:
        out += extra
    return out + mt


def acceptance_seeds():
    seeds = {}
    seeds["capture_table"] = b"".join([
        acceptance_record(0, media_type(sub="encoded", fmt="vi2", cb=112)),
        acceptance_record(0, media_type(sub="encoded", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub="encoded", fmt="none", cb=0)),
        acceptance_record(0, media_type(sub="encoded", fmt="mpeg2", cb=136)),
        acceptance_record(0, media_type(sub="encoded", fmt="null", cb=0)),
        acceptance_record(0, media_type(sub="i420", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub="yv12", fmt="vi2", cb=112)),
        acceptance_record(0, media_type(sub="yuy2", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub="rgb24", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub="yuy2", fmt="none", cb=0)),
        acceptance_record(0, media_type(sub="i420", fmt="null", cb=0)),
        acceptance_record(0, media_type(sub="rgb32", fmt="vi", cb=88)),
        acceptance_record(0, media_type(major="audio", sub="encoded", fmt="vi2", cb=112)),
        acceptance_record(0, media_type(sub="i420", fmt="vi", cb=87)),
        acceptance_record(0, media_type(sub="encoded", fmt="vi2", cb=111)),
        acceptance_record(0, media_type(sub="i420", fmt="vi", cb=88, null_block=True)),
    ])
    seeds["capture_sizes"] = b"".join([
        acceptance_record(0, media_type(sub="i420", fmt="vi", size="delta", deltas=(0, -1)), required=("list", 0)),
        acceptance_record(0, media_type(sub="yv12", fmt="vi", cb=88), required=("list", 11)),
        acceptance_record(0, media_type(sub="yv12", fmt="none", cb=0), required=("list", 12)),
        acceptance_record(0, media_type(sub="yv12", fmt="vi", cb=88), required=("list", 4)),
        acceptance_record(0, media_type(sub="yv12", fmt="vi", cb=88), required=("list", 3)),
        acceptance_record(0, media_type(sub="yv12", fmt="mpeg2", cb=136), required=("list", 15)),
        acceptance_record(0, media_type(sub="encoded", fmt="mpeg2", cb=136, size="values", values=(320, 240)),
                          required=("small", 64, 48)),
        acceptance_record(0, media_type(sub="i420", fmt="vi2", cb=112, size="values", values=(1280, -720)),
                          required=("values", 1280, -720), rate=25),
        acceptance_record(0, media_type(sub="encoded", fmt="none", cb=0), device=True),
        acceptance_record(0, media_type(sub="yv12", fmt="vi", cb=88), device=True, required=("list", 2)),
    ])
    seeds["preview"] = b"".join([
        acceptance_record(1, media_type(sub="rgb24", fmt="vi", cb=88)),
        acceptance_record(1, media_type(sub="rgb24", fmt="vi", size="delta", deltas=(0, 1))),
        acceptance_record(1, media_type(sub="rgb24", fmt="none", cb=0)),
        acceptance_record(1, media_type(sub="rgb32", fmt="vi2", cb=112)),
        acceptance_record(1, media_type(sub="yv12", fmt="vi", duration=0)),
        acceptance_record(1, media_type(sub="i420", fmt="vi", duration=400000)),
        acceptance_record(1, media_type(sub="yuy2", fmt="vi2", cb=112, duration=-7)),
        acceptance_record(1, media_type(sub="rgb555", fmt="vi")),
        acceptance_record(1, media_type(sub="uyvy", fmt="vi")),
        acceptance_record(1, media_type(sub="encoded", fmt="vi")),
        acceptance_record(1, media_type(sub="i420", fmt="mpeg2", cb=136)),
        acceptance_record(1, media_type(sub="i420", fmt="vi", cb=87)),
        acceptance_record(1, media_type(sub="rgb24", fmt="vi"), required=("values", 641, 480)),
        acceptance_record(1, media_type(sub="i420", fmt="vi"), required=("values", 641, 480)),
        acceptance_record(1, media_type(sub="rgb24", fmt="vi"), required=("values", 1280, -720), null_context=True),
        acceptance_record(1, media_type(sub="rgb24", fmt="vi"), required=("list", 14)),
        acceptance_record(1, media_type(sub="rgb24", fmt="vi2", cb=112), required=("list", 15)),
    ])
    seeds["recv"] = b"".join([
        acceptance_record(2, media_type(sub="yv12", fmt="vi2", cb=112, size="values", values=(176, 144))),
        acceptance_record(2, media_type(sub="i420", fmt="vi", cb=4000, size="values", values=(1, 1))),
        acceptance_record(2, media_type(sub="yuy2", fmt="vi", null_block=True)),
        acceptance_record(2, media_type(sub="rgb24", fmt="vi")),
        acceptance_record(2, media_type(sub="rgb32", fmt="vi2", cb=112)),
        acceptance_record(2, media_type(sub="i420", fmt="none", cb=0)),
        acceptance_record(2, media_type(sub="i420", fmt="mpeg2", cb=136)),
        acceptance_record(2, media_type(sub="i420", fmt="vi", cb=0)),
    ])
    seeds["near_misses"] = b"".join([
        acceptance_record(0, media_type(sub_bytes=guid_near(0, 15, 1), fmt="vi2", cb=112)),
        acceptance_record(0, media_type(sub="i420", fmt_bytes=guid_near(0, 3, 0x80))),
        acceptance_record(1, media_type(major_bytes=guid_near(0, 0, 0x20), sub="yuy2")),
        acceptance_record(2, media_type(sub_bytes=guid_near(2, 8, 0x40), fmt="vi")),
        acceptance_record(2, media_type(sub="i420", fmt_bytes=guid_random(bytes(range(16))))),
        acceptance_record(0, media_type(sub_bytes=guid_random(bytes(16)), fmt="none", cb=0)),
    ])
    # NV12: converted on the capture pin at the sizes the conversion places,
    # handed on by the recv pin at any size, refused by the preview pin.
    seeds["nv12"] = b"".join([
        acceptance_record(0, media_type(sub="nv12", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi2", cb=112, duration=400000)),
        acceptance_record(0, media_type(sub="nv12", fmt="none", cb=0)),
        acceptance_record(0, media_type(sub="nv12", fmt="mpeg2", cb=136)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi", cb=88), required=("list", 11)),
        acceptance_record(0, media_type(sub="nv12", fmt="none", cb=0), required=("list", 12)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi", cb=88), required=("list", 4)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi", cb=88), required=("list", 5)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi", cb=88), device=True, required=("list", 2)),
        acceptance_record(0, media_type(sub="nv12", fmt="vi", size="delta", deltas=(4, 0)), required=("list", 2)),
        acceptance_record(2, media_type(sub="nv12", fmt="vi2", cb=112, size="values", values=(175, 143))),
        acceptance_record(2, media_type(sub="nv12", fmt="none", cb=0)),
        acceptance_record(1, media_type(sub="nv12", fmt="vi", cb=88)),
        acceptance_record(0, media_type(sub_bytes=guid_near(8, 0, 1), fmt="vi", cb=88)),
    ])
    # The planar frame size of a required size near the ends of the range
    # must not overflow: such a YV12 frame is refused like any other that a
    # LONG length cannot measure.
    seeds["regression_planar_frame_overflow"] = b"".join([
        acceptance_record(0, media_type(sub="yv12", fmt="none", cb=0), connect=False,
                          required=("values", 2000000000, 1600000000)),
        acceptance_record(0, media_type(sub="yv12", fmt="vi", cb=88), connect=False,
                          required=("values", 1800000000, 1800000000)),
    ])
    # A found input: an RGB24 connection at a required width of 1600033808,
    # whose row bytes do not fit a LONG, must be described without overflow.
    seeds["regression_huge_rgb24_width"] = bytes.fromhex(
        "00000100020f01040201000000000001000402038001010000000102000100200c000101000000020001000a084000010100000002000100040000801a0600000001000000b0290000009000000002000100040027a00f01f200000100040001010000000000010008040201000000000001000c0003003500770010945e5fd2496b000100000000030000d2496b00d2496b000000080100010001010000000000010010000101000000000001000c08000100000000000100040800010000080001000000")
    return seeds


# --- streaming_fuzzer ----------------------------------------------------------

CAPTURE, PREVIEW, RECV = 0, 1, 2


def run():
    return u8(0)


def pause():
    return u8(1)


def stop():
    return u8(2)


def sample(pin, size=("byte", 16), length=("size",), preroll=False, pointer_fails=False, attach=None,
           null=False, offset=0, seed=7):
    """size: ("byte", n), ("short", n), ("planar", d), ("padded", d), ("packed", d), ("large", d)
    (a whole encoder-device unit + d).
    length: ("size",), ("beyond", n), ("value", v), ("upto", n).
    attach: None, ("type", media_type bytes), "connection" or "streamed"."""
    kinds = {"byte": 0, "short": 1, "planar": 2, "padded": 3, "packed": 4, "large": 5}
    out = u8(3) + u8(pin) + u8(kinds[size[0]])
    if size[0] == "byte":
        out += u8(size[1])
    elif size[0] == "short":
        out += u16(size[1])
    elif size[0] == "large":
        out += struct.pack("<h", size[1])
    else:
        out += u8(size[1])
    lengths = {"size": 0, "beyond": 2, "value": 3, "upto": 4}
    out += u8(lengths[length[0]])
    if length[0] in ("beyond", "upto"):
        out += u16(length[1])
    elif length[0] == "value":
        out += i32(length[1])
    flags = (1 if preroll else 0) | (2 if pointer_fails else 0) | (32 if null else 0) | (offset << 6)
    if attach == "connection":
        flags |= 8
    elif attach == "streamed":
        flags |= 16
    elif attach is not None:
        flags |= 4
    out += u8(flags)
    if attach not in (None, "connection", "streamed"):
        out += attach[1]
    return out + u32(seed)


def end_of_stream(pin):
    return u8(6) + u8(pin)


def begin_flush(pin):
    return u8(7) + u8(pin)


def end_flush(pin):
    return u8(8) + u8(pin)


def register(pin, sample_mode=0, format_mode=None):
    """sample_mode: 0 context A, 1 null context, 2 no function, 3 context B.
    format_mode: None (unchanged), "on", "off", "null context"."""
    mode = sample_mode
    if format_mode is not None:
        mode |= 4 | {"on": 0, "off": 8, "null context": 16}[format_mode]
    return u8(9) + u8(pin) + u8(mode)


def required(pin, kind, a=0, b=0, rate=None):
    """kind: ("list", index) via a; "small" (signed bytes a, b); "planar" (a, b as
    the bytes: width 4 (a + 1), height 2 (b + 1)); "values"."""
    out = u8(10) + u8(pin)
    if kind == "list":
        selector = a << 3
        extra = b""
    elif kind == "small":
        selector = 1
        extra = u8(a) + u8(b)
    elif kind == "planar":
        selector = 2
        extra = u8(a) + u8(b)
    else:
        selector = 3
        extra = i32(a) + i32(b)
    if rate is not None:
        selector |= 4
        extra += i32(rate)
    return out + u8(selector) + extra


NAMES = {"plain": 0, "device": 1, "device lower": 2, "device upper": 3, "device space": 4, "short": 5,
         "near": 6, "empty": 7}
TEMPLATES = {"vi": 0, "vi2": 1, "none": 2, "mpeg2": 3}


def connect(pin, template="vi", sub="i420", name="plain", stop_first=True, only_disconnect=False,
            duration=None, recv_size=(64, 48), decoded=None):
    flags = (1 if stop_first else 0) | (2 if only_disconnect else 0) | (NAMES[name] << 2)
    out = u8(11) + u8(pin) + u8(flags)
    if only_disconnect:
        return out
    if decoded is not None:
        return out + u8(4) + decoded
    shape = TEMPLATES[template] | (8 if duration is not None else 0)
    out += u8(shape) + guid_known(SUB[sub])
    if duration is not None:
        out += i64(duration)
    if pin == RECV:
        out += u8(recv_size[0] // 2) + u8(recv_size[1] // 2)
    return out


def streaming_seeds():
    seeds = {}
    seeds["device_units"] = b"".join([
        connect(CAPTURE, "none", "encoded", name="device"),
        run(),
        sample(CAPTURE, ("short", 1000), preroll=True, seed=1),
        sample(CAPTURE, ("short", 2000), preroll=True, seed=2),
        sample(CAPTURE, ("short", 500), seed=3),
        sample(CAPTURE, ("byte", 10), seed=4),
        sample(CAPTURE, ("large", -10), preroll=True, seed=5),
        sample(CAPTURE, ("byte", 20), seed=6),
        sample(CAPTURE, ("large", -10), preroll=True, seed=7),
        sample(CAPTURE, ("byte", 20), preroll=True, seed=8),
        sample(CAPTURE, ("byte", 40), seed=9),
        sample(CAPTURE, ("large", -7), preroll=True, seed=10),
        sample(CAPTURE, ("byte", 7), seed=11),
        sample(CAPTURE, ("byte", 100), preroll=True, seed=12),
        sample(CAPTURE, ("byte", 16), length=("value", 0)),
        sample(CAPTURE, ("byte", 16), pointer_fails=True),
        sample(CAPTURE, ("byte", 10), seed=13),
        end_of_stream(CAPTURE),
        begin_flush(CAPTURE),
        end_flush(CAPTURE),
        end_of_stream(CAPTURE),
        stop(),
    ])
    seeds["device_restart_and_types"] = b"".join([
        connect(CAPTURE, "none", "encoded", name="device upper"),
        run(),
        sample(CAPTURE, ("byte", 100), preroll=True),
        stop(),
        sample(CAPTURE, ("byte", 100)),
        run(),
        sample(CAPTURE, ("byte", 50), preroll=True, attach="connection"),
        sample(CAPTURE, ("byte", 25), attach="connection"),
        sample(CAPTURE, ("byte", 100), preroll=True),
        sample(CAPTURE, ("byte", 200), preroll=True,
               attach=("type", media_type(sub="encoded", fmt="vi", cb=88))),
        sample(CAPTURE, ("byte", 50)),
        sample(CAPTURE, ("byte", 60), preroll=True),
        sample(CAPTURE, ("byte", 40)),
        required(CAPTURE, "list", 0),
        connect(CAPTURE, "vi", "yv12", name="device"),
        required(CAPTURE, "planar", 15, 23),
        connect(CAPTURE, "vi", "yv12", name="device"),
        run(),
        sample(CAPTURE, ("planar", 0), preroll=True),
        sample(CAPTURE, ("planar", 0)),
        sample(CAPTURE, ("large", 100)),
    ])
    seeds["yv12_reorder"] = b"".join([
        required(CAPTURE, "planar", 15, 23),
        connect(CAPTURE, "vi", "yv12"),
        pause(),
        sample(CAPTURE, ("planar", 0)),
        sample(CAPTURE, ("planar", 0x7F)),
        sample(CAPTURE, ("planar", 0xFF)),
        run(),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="i420", fmt="vi", duration=400000))),
        sample(CAPTURE, ("planar", 0), attach="connection"),
        required(CAPTURE, "small", 66, 48),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="yv12", fmt="none", cb=0))),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="rgb32", fmt="vi"))),
        sample(CAPTURE, ("planar", 0)),
        stop(),
        run(),
        sample(CAPTURE, ("planar", 0)),
        end_of_stream(CAPTURE),
    ])
    seeds["rgb24_preview"] = b"".join([
        required(PREVIEW, "small", 62, 48),
        connect(PREVIEW, "vi", "rgb24"),
        run(),
        sample(PREVIEW, ("padded", 0)),
        sample(PREVIEW, ("packed", 0)),
        sample(PREVIEW, ("packed", 0xFF)),
        sample(PREVIEW, ("padded", 0), length=("beyond", 100)),
        sample(PREVIEW, ("padded", 0), attach=("type", media_type(sub="yuy2", fmt="vi2", cb=112))),
        sample(PREVIEW, ("padded", 0), attach="connection"),
        required(PREVIEW, "small", 62, 0xD0),
        connect(PREVIEW, "vi2", "rgb24"),
        run(),
        sample(PREVIEW, ("padded", 0)),
        sample(PREVIEW, ("padded", 0), attach=("type", media_type(sub="rgb24", fmt="vi", size="delta",
                                                                  deltas=(1, 0)))),
        stop(),
        register(PREVIEW, 3, "null context"),
        required(PREVIEW, "list", 13),
        connect(PREVIEW, "vi", "rgb24", duration=0),
        run(),
        sample(PREVIEW, ("padded", 0)),
    ])
    seeds["recv_and_registrations"] = b"".join([
        connect(RECV, "vi2", "yv12", recv_size=(176, 144)),
        sample(RECV, ("byte", 16)),
        run(),
        sample(RECV, ("short", 300), length=("beyond", 5000)),
        sample(RECV, ("short", 300), length=("value", -5)),
        sample(RECV, ("short", 300), length=("upto", 17)),
        sample(RECV, ("byte", 16), pointer_fails=True),
        sample(RECV, ("byte", 16), null=True),
        register(RECV, 1),
        sample(RECV, ("byte", 16)),
        register(RECV, 2),
        sample(RECV, ("byte", 16)),
        register(RECV, 3),
        sample(RECV, ("byte", 16)),
        sample(RECV, ("byte", 16), attach=("type", media_type(sub="i420", fmt="vi", cb=4))),
        sample(RECV, ("byte", 16), attach=("type", media_type(sub="rgb24", fmt="vi"))),
        sample(RECV, ("byte", 16)),
        begin_flush(RECV),
        sample(RECV, ("byte", 16)),
        stop(),
        sample(RECV, ("byte", 16), null=True),
        connect(RECV, only_disconnect=True),
        connect(RECV, only_disconnect=True, stop_first=False),
        run(),
        sample(RECV, ("byte", 16)),
    ])
    seeds["end_of_stream"] = b"".join([
        connect(CAPTURE, "vi", "yuy2"),
        connect(PREVIEW, "vi2", "i420"),
        connect(RECV, "vi", "i420"),
        pause(),
        end_of_stream(CAPTURE),
        end_of_stream(PREVIEW),
        end_of_stream(RECV),
        run(),
        end_of_stream(RECV),
        begin_flush(PREVIEW),
        end_of_stream(PREVIEW),
        pause(),
        run(),
        stop(),
        end_of_stream(CAPTURE),
        run(),
        end_of_stream(CAPTURE),
        end_of_stream(PREVIEW),
        end_of_stream(RECV),
        connect(CAPTURE, "none", "encoded", stop_first=False),
        connect(RECV, only_disconnect=True, stop_first=False),
    ])
    seeds["nv12_capture"] = b"".join([
        required(CAPTURE, "planar", 15, 23),
        connect(CAPTURE, "vi", "nv12"),
        pause(),
        sample(CAPTURE, ("planar", 0)),
        sample(CAPTURE, ("planar", 0x7F)),
        sample(CAPTURE, ("planar", 0xFF)),
        sample(CAPTURE, ("planar", 0), offset=3),
        run(),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="i420", fmt="vi", duration=400000))),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="nv12", fmt="vi2", cb=112))),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="yv12", fmt="vi"))),
        sample(CAPTURE, ("planar", 0), attach="connection"),
        sample(CAPTURE, ("planar", 0)),
        required(CAPTURE, "small", 66, 48),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="nv12", fmt="none", cb=0))),
        stop(),
        connect(CAPTURE, "none", "nv12", name="device"),
        run(),
        sample(CAPTURE, ("planar", 0), preroll=True),
        sample(CAPTURE, ("planar", 0)),
        connect(CAPTURE, "vi", "i420", name="device"),
        run(),
        sample(CAPTURE, ("planar", 0), attach=("type", media_type(sub="nv12", fmt="vi"))),
        connect(RECV, "vi2", "nv12", recv_size=(176, 144)),
        run(),
        sample(RECV, ("short", 300)),
    ])
    # A YV12 frame in a sample whose address is not a multiple of 4 must be
    # delivered like any other: the connection asked for no alignment.
    seeds["regression_misaligned_yv12"] = b"".join([
        connect(CAPTURE, "vi", "yv12"),
        run(),
        sample(CAPTURE, ("planar", 0), offset=0),
        sample(CAPTURE, ("planar", 0), offset=1),
        sample(CAPTURE, ("planar", 0), offset=2),
    ])
    return seeds


# --- concurrency_fuzzer --------------------------------------------------------

SAMPLER0, SAMPLER1, STATE, REGISTRAR, CONNECTOR, FLUSHER, UNITS, READER = range(8)
NAP = {"none": 0, "yield": 1, "short": 2, "long": 3}
ACTIONS = {"nothing": 0, "register": 1, "register other filter": 2, "register own pin": 3, "stop": 4,
           "stop other filter": 5, "format": 6, "nap": 7}


RUN_OFFSETS = {"now": 0, "5 ms": 1, "30 ms late": 2, "50 ms": 3}
UNIT_ACTIONS = {"nothing": 0, "register": 1, "register other filter": 2, "register own pin": 3, "latest": 4,
                "keep": 5, "stop": 6, "sample callback": 7}


def conc_config(two_filters=False, connected0=(), connected1=(), running=False, hold="none", clock=None,
                paced=False, keep=False, units=False):
    """hold: the nap of each EC_COMPLETE notification before the graph records it; clock: None or a
    RUN_OFFSETS key (each filter gets a test clock); paced: clock pacing on; keep: every pin keeps its
    latest unit; units: every pin has a unit callback with a release."""
    config = (1 if two_filters else 0) | (0x80 if running else 0)
    for pin in connected0:
        config |= 1 << (1 + pin)
    for pin in connected1:
        config |= 1 << (4 + pin)
    hold_byte = NAP[hold]
    if clock is not None:
        hold_byte |= 4 | (RUN_OFFSETS[clock] << 6)
    hold_byte |= (8 if paced else 0) | (0x10 if keep else 0) | (0x20 if units else 0)
    return u8(config) + u8(hold_byte)


def conc_unit_action(kind="nothing", pin=0, keep=False, nap_after="none"):
    """A unit context's action: what its unit callback does on its first records."""
    return (UNIT_ACTIONS[kind] | (pin << 3) | (0x20 if keep else 0) | (NAP[nap_after] << 6)) & 0xFF


def conc_units(filter_, pin, kind, action=0, nap="none"):
    kinds = {"callback": 0, "release only": 1, "no release": 2, "none": 3, "keep": 4, "drop": 5,
             "pace": 6, "no pacing": 7}
    return u8(UNITS) + u8(filter_ | (pin << 1) | (kinds[kind] << 3) | (NAP[nap] << 6)) + u8(action)


def conc_read(filter_, pin, kind="latest", repeat=1, between="none", after="none"):
    kinds = {"latest": 0, "size": 1, "statistics": 2, "all latest": 3}
    return (u8(READER) + u8(filter_ | (pin << 1) | (kinds[kind] << 3) | (NAP[after] << 5))
            + u8((repeat - 1) | (NAP[between] << 3)))


def conc_action(kind="nothing", pin=0, nap_after="none", nap_before=False):
    """A context's action: what its callback does on its first deliveries."""
    return (ACTIONS[kind] | (pin << 3) | (NAP[nap_after] << 5) | (0x80 if nap_before else 0)) & 0xFF


def conc_samples(filter_, pin, route="deliver", size="frame", repeat=1, preroll=False, between="none",
                 after="none", sampler=SAMPLER0):
    routes = {"deliver": 0, "receive": 1, "buffer": 2, "null": 3}
    sizes = {"empty": 0, "byte": 1, "frame": 2, "short": 3, "long": 4, "100": 5, "beyond": 6, "negative": 7}
    a = filter_ | (pin << 1) | (routes[route] << 3) | (sizes[size] << 5)
    b = (repeat - 1) | (4 if preroll else 0) | (NAP[between] << 3) | (NAP[after] << 5)
    return u8(sampler) + u8(a) + u8(b)


def conc_state(filter_, kind, nap="none"):
    kinds = {"pause": 0, "run": 1, "stop": 2, "stop and run": 3}
    return u8(STATE) + u8(filter_ | (kinds[kind] << 1) | (NAP[nap] << 3)) + u8(0)


def conc_register(filter_, pin, mode="context", program=(), required=None, nap="none"):
    """mode: context, null context, null function; required: None, "small" or "large" (pin % 2)."""
    modes = {"context": 0, "null context": 2, "null function": 3}
    a = filter_ | (pin << 1) | (modes[mode] << 3) | (0x20 if required else 0) | (NAP[nap] << 6)
    b = 1 if required == "small" else 0
    return u8(REGISTRAR) + u8(a) + u8(b) + u8(len(program)) + bytes(program)


def conc_connection(filter_, pin, kind="connect", type_=0, device=False, nap="none"):
    kinds = {"connect": 0, "disconnect": 1, "reconnect": 2, "connect and disconnect": 3}
    a = filter_ | (pin << 1) | (kinds[kind] << 3) | (type_ << 5)
    return u8(CONNECTOR) + u8(a) + u8((1 if device else 0) | (NAP[nap] << 1))


def conc_flush(filter_, pin, kind, inside="none", after="none"):
    kinds = {"end": 0, "begin": 1, "end flush": 2, "cycle": 3, "cycle with end": 4, "cycle then end": 5,
             "end all": 6, "cycle then end all": 7}
    return u8(FLUSHER) + u8(filter_ | (pin << 1) | (kinds[kind] << 3) | (NAP[inside] << 6)) + u8(NAP[after])


def conc_seed(config, initial, records, initial_units=None):
    """initial_units: the unit actions of the first unit contexts, with units=True in the config."""
    assert len(initial) == 6
    units = b""
    if initial_units is not None:
        assert len(initial_units) == 6 and config[1] & 0x20
        units = bytes(initial_units)
    return config + bytes(initial) + units + b"".join(records)


def concurrency_seeds():
    seeds = {}
    # A capture callback re-registers the preview pin (waiting for the preview
    # callback on the other sampler) while the registration thread replaces
    # the capture registration.
    seeds["setter_inside_callback_waits"] = conc_seed(
        conc_config(connected0=(CAPTURE, PREVIEW), running=True),
        [conc_action("register", PREVIEW, nap_after="long"), conc_action("nap", nap_before=True), 0, 0, 0, 0],
        [conc_samples(0, CAPTURE, size="frame", repeat=4, between="yield", sampler=SAMPLER0) for _ in range(3)]
        + [conc_samples(0, PREVIEW, size="frame", repeat=4, sampler=SAMPLER1) for _ in range(3)]
        + [conc_register(0, CAPTURE, program=(conc_action("register", PREVIEW, nap_after="long"),
                                              conc_action("nap", nap_before=True)), nap="short")
           for _ in range(6)])
    # Two callbacks re-register each other's pins at once.
    seeds["callbacks_register_each_other"] = conc_seed(
        conc_config(connected0=(CAPTURE, RECV), running=True),
        [conc_action("register", RECV, nap_after="short"), 0, conc_action("register", CAPTURE, nap_after="short"),
         0, 0, 0],
        [conc_samples(0, CAPTURE, route="receive", repeat=4, sampler=SAMPLER0) for _ in range(3)]
        + [conc_samples(0, RECV, route="receive", repeat=4, sampler=SAMPLER1) for _ in range(3)]
        + [conc_register(0, RECV, program=(conc_action("register own pin"),)),
           conc_register(0, CAPTURE, mode="null context"),
           conc_register(0, CAPTURE, program=(conc_action("register", RECV),), required="small")])
    # Stop from inside a callback, while the state thread runs the filter again.
    seeds["stop_inside_callback"] = conc_seed(
        conc_config(connected0=(RECV,), running=True, hold="short"),
        [0, 0, conc_action("stop", nap_after="short"), 0, 0, 0],
        [conc_samples(0, RECV, repeat=3, between="short", sampler=SAMPLER0),
         conc_state(0, "run", nap="short"),
         conc_samples(0, RECV, route="receive", repeat=3, sampler=SAMPLER0),
         conc_state(0, "stop and run", nap="long"),
         conc_flush(0, RECV, "end"),
         conc_register(0, RECV, program=(conc_action("stop"),)),
         conc_samples(0, RECV, repeat=2, sampler=SAMPLER0),
         conc_state(0, "run")])
    # Ends of stream and flush cycles against Stop and Run.
    seeds["end_of_stream_against_stop"] = conc_seed(
        conc_config(connected0=(CAPTURE, PREVIEW, RECV), running=True, hold="long"),
        [0] * 6,
        [conc_flush(0, pin, "end") for pin in (CAPTURE, PREVIEW, RECV)]
        + [conc_state(0, "stop and run", nap="yield"), conc_state(0, "stop"), conc_state(0, "run"),
           conc_state(0, "pause"), conc_state(0, "run", nap="short"), conc_state(0, "stop")]
        + [conc_flush(0, CAPTURE, "cycle then end all", inside="yield"),
           conc_flush(0, PREVIEW, "cycle with end"), conc_flush(0, RECV, "begin"), conc_flush(0, RECV, "end all"),
           conc_flush(0, RECV, "end flush"), conc_flush(0, CAPTURE, "end all", inside="short")])
    # Ends of stream of the only connected pin, each one completing the run,
    # while the state thread stops and runs the filter again and again.
    seeds["completion_while_stopping"] = conc_seed(
        conc_config(connected0=(CAPTURE,), running=True, hold="long"),
        [0] * 6,
        [record for _ in range(10)
         for record in (conc_flush(0, CAPTURE, "cycle then end all"), conc_state(0, "stop and run"))]
        + [conc_samples(0, CAPTURE, repeat=4) for _ in range(3)])
    # Connections change while samples flow and the state changes.
    seeds["connections_churn"] = conc_seed(
        conc_config(connected0=(PREVIEW,)),
        [0, conc_action("format", PREVIEW), 0, 0, 0, 0],
        [conc_connection(0, CAPTURE, "connect", type_=1), conc_connection(0, PREVIEW, "reconnect", type_=1),
         conc_connection(0, RECV, "connect and disconnect", type_=2), conc_connection(0, CAPTURE, "disconnect"),
         conc_connection(0, CAPTURE, "connect", type_=2, device=True), conc_connection(0, RECV, "connect")]
        + [conc_state(0, "pause", nap="short"), conc_state(0, "run", nap="short"), conc_state(0, "stop"),
           conc_state(0, "run")]
        + [conc_samples(0, pin, size=size, route="deliver", preroll=True, sampler=SAMPLER0)
           for pin, size in ((CAPTURE, "frame"), (PREVIEW, "short"), (RECV, "beyond"), (CAPTURE, "long"))]
        + [conc_samples(0, pin, size=size, route=route, sampler=SAMPLER1)
           for pin, size, route in ((PREVIEW, "frame", "buffer"), (RECV, "negative", "receive"),
                                    (CAPTURE, "empty", "null"), (PREVIEW, "byte", "receive"))]
        + [conc_flush(0, CAPTURE, "end all"), conc_flush(0, PREVIEW, "cycle")])
    # Two filters: callbacks re-register the other filter's pins.
    seeds["two_filters"] = conc_seed(
        conc_config(two_filters=True, connected0=(CAPTURE,), connected1=(PREVIEW,), running=True),
        [conc_action("register other filter", PREVIEW, nap_before=True), 0, 0,
         0, conc_action("register other filter", CAPTURE, nap_before=True), 0],
        [conc_samples(0, CAPTURE, repeat=4, sampler=SAMPLER0), conc_samples(1, PREVIEW, repeat=4, sampler=SAMPLER1)]
        * 2
        + [conc_register(1, CAPTURE, program=(conc_action("register other filter", CAPTURE),)),
           conc_register(0, PREVIEW, required="large"), conc_state(1, "stop and run"), conc_state(0, "pause"),
           conc_flush(1, PREVIEW, "cycle then end"), conc_flush(0, CAPTURE, "end")])
    # Unit callbacks replaced while units flow, from the units thread and
    # from inside unit callbacks, with the latest unit read all along.
    seeds["unit_callbacks_replaced"] = conc_seed(
        conc_config(connected0=(CAPTURE, PREVIEW, RECV), running=True, keep=True, units=True),
        [0] * 6,
        [conc_samples(0, CAPTURE, repeat=4, sampler=SAMPLER0), conc_samples(0, PREVIEW, repeat=4, sampler=SAMPLER0),
         conc_samples(0, RECV, route="receive", repeat=4, sampler=SAMPLER1),
         conc_samples(0, PREVIEW, route="receive", repeat=4, between="yield", sampler=SAMPLER1)] * 2
        + [conc_units(0, RECV, "callback", conc_unit_action("register", CAPTURE)),
           conc_units(0, CAPTURE, "release only"), conc_units(0, PREVIEW, "no release"),
           conc_units(0, CAPTURE, "callback", conc_unit_action("sample callback", CAPTURE)),
           conc_units(0, RECV, "none"), conc_units(0, PREVIEW, "callback", conc_unit_action("latest", RECV))]
        + [conc_read(0, pin, "latest", repeat=4, between="yield") for pin in (CAPTURE, PREVIEW, RECV)]
        + [conc_read(0, 0, "all latest", repeat=3), conc_read(0, RECV, "statistics", repeat=2)],
        [conc_unit_action("register own pin"), conc_unit_action("register", RECV), conc_unit_action("latest", PREVIEW),
         0, 0, 0])
    # The latest unit switched on and off while the reader copies it; the
    # preview pin converts RGB24, so its copies are YUY2.
    seeds["latest_unit_toggled"] = conc_seed(
        conc_config(connected0=(RECV,), keep=True),
        [0] * 6,
        [conc_connection(0, PREVIEW, "connect", type_=1)]
        + [conc_state(0, "pause", nap="long"), conc_state(0, "run")]
        + [conc_samples(0, PREVIEW, size="frame", repeat=4, sampler=SAMPLER0) for _ in range(4)]
        + [conc_samples(0, RECV, size="beyond", repeat=4, sampler=SAMPLER1) for _ in range(4)]
        + [conc_units(0, pin, kind, nap="yield") for pin, kind in
           ((PREVIEW, "drop"), (PREVIEW, "keep"), (RECV, "drop"), (RECV, "keep"), (PREVIEW, "drop"),
            (PREVIEW, "keep"))]
        + [conc_read(0, PREVIEW, "latest", repeat=8), conc_read(0, RECV, "latest", repeat=8),
           conc_read(0, PREVIEW, "size", repeat=4), conc_read(0, RECV, "statistics")])
    # Paced units wait for their time while Stop, Pause, flushes and
    # disconnections race them; the setters must not wait for them.
    seeds["paced_waits_against_stop"] = conc_seed(
        conc_config(connected0=(CAPTURE, RECV), running=True, clock="50 ms", paced=True, keep=True, units=True),
        [conc_action("register own pin"), 0, 0, 0, 0, 0],
        [conc_samples(0, RECV, route="receive", repeat=2, sampler=SAMPLER0) for _ in range(3)]
        + [conc_samples(0, CAPTURE, repeat=2, sampler=SAMPLER1) for _ in range(3)]
        + [conc_register(0, RECV, nap="long"), conc_register(0, CAPTURE, nap="long")]
        + [conc_state(0, "pause", nap="long"), conc_state(0, "run", nap="long"), conc_state(0, "stop and run"),
           conc_state(0, "pause")]
        + [conc_flush(0, RECV, "cycle", inside="long"), conc_flush(0, CAPTURE, "begin", after="long"),
           conc_flush(0, CAPTURE, "end flush")]
        + [conc_units(0, RECV, "callback", conc_unit_action("register own pin")), conc_units(0, 0, "no pacing"),
           conc_units(0, 0, "pace")]
        + [conc_read(0, RECV, "latest", repeat=4, between="short")],
        [0, 0, conc_unit_action("stop", nap_after="short"), 0, 0, 0])
    # Units late on arrival (stream time starts 30 ms before the Run), then
    # on time once pacing is switched off and on; a disconnection ends a wait.
    seeds["late_units"] = conc_seed(
        conc_config(connected0=(PREVIEW, RECV), running=True, clock="30 ms late", paced=True, units=True),
        [0] * 6,
        [conc_samples(0, PREVIEW, route="receive", repeat=4, sampler=SAMPLER0) for _ in range(2)]
        + [conc_samples(0, RECV, route="receive", repeat=4, between="short", sampler=SAMPLER1) for _ in range(2)]
        + [conc_units(0, 0, "no pacing", nap="short"), conc_units(0, 0, "pace"),
           conc_units(0, PREVIEW, "callback", conc_unit_action("keep", RECV, keep=True))]
        + [conc_state(0, "stop"), conc_connection(0, RECV, "reconnect"), conc_state(0, "run")]
        + [conc_read(0, PREVIEW, "statistics", repeat=4, between="yield")],
        [0, conc_unit_action("latest", PREVIEW), 0, 0, 0, 0])
    # Two filters with clocks: unit callbacks re-register the other filter's
    # pins, and a unit callback stops its filter while the other paces.
    seeds["two_filters_units"] = conc_seed(
        conc_config(two_filters=True, connected0=(CAPTURE,), connected1=(RECV,), running=True, clock="5 ms",
                    paced=True, units=True, keep=True),
        [0] * 6,
        [conc_samples(0, CAPTURE, repeat=4, sampler=SAMPLER0), conc_samples(1, RECV, route="receive", repeat=4,
                                                                            sampler=SAMPLER1)] * 3
        + [conc_units(1, RECV, "callback", conc_unit_action("stop")), conc_units(0, CAPTURE, "release only"),
           conc_units(1, 0, "no pacing")]
        + [conc_state(1, "stop and run"), conc_state(0, "pause"), conc_state(0, "run")]
        + [conc_read(0, CAPTURE, "latest", repeat=3), conc_read(1, RECV, "latest", repeat=3)],
        [conc_unit_action("register other filter", RECV), 0, 0, 0, 0, conc_unit_action("register other filter", CAPTURE)])
    # A found input: a unit callback that stops the filter on its end-of-stream
    # record; the graph must hear of no completion after that Stop.
    seeds["stop_from_end_of_stream_record"] = bytes.fromhex("8820000000000000000006000000050400")
    return seeds


# --- planar_copy_fuzzer --------------------------------------------------------

def value(v):
    """A 32-bit value in the fuzzer's encoding (selector 0 mod 4 and the value)."""
    return u8(0) + i32(v)


def planar_seed(links, dst_lead, src_lead, seed, values):
    assert len(values) == 16
    return u8(links) + u8(dst_lead) + u8(src_lead) + u32(seed) + b"".join(value(v) for v in values)


def planar_seeds():
    seeds = {}
    even = [0, 0, 0, 0]
    seeds["whole_frame"] = planar_seed(0, 0, 0, 1, [8, 4, 8, 0, 0, 8, 4, 8, 4, 8, 0, 0, 8, 4] + [1, 1])
    seeds["whole_frame_linked"] = planar_seed(1 | 8 | 16 | 64, 0, 0, 2, [64, 48, 0, 0, 0, 0, 0] + [0] * 7 + even[:2])
    seeds["odd_start"] = planar_seed(0, 0, 0, 3, [8, 4, 8, 3, 0, 5, 4, 8, 4, 8, 3, 0, 5, 4] + [3, 5])
    seeds["odd_height"] = planar_seed(0, 0, 0, 4, [8, 4, 8, 0, 1, 8, 3, 8, 4, 8, 0, 1, 8, 3] + [1, 3])
    seeds["padded_strides"] = planar_seed(0, 0, 0, 5, [12, 6, 16, 2, 2, 6, 4, 10, 8, 12, 4, 2, 6, 4] + [0, 7])
    seeds["fill_stride"] = planar_seed(0, 0, 0, 6, [8, 6, 8, 0, 2, 8, 4, 8, 8, 8, 0, 4, 8, 4] + [2, 2])
    seeds["source_x_odd"] = planar_seed(0, 0, 0, 7, [8, 4, 8, 0, 0, 6, 4, 8, 4, 8, 1, 0, 6, 4] + [1, 2])
    seeds["misaligned"] = planar_seed(0, 1, 2, 8, [8, 4, 8, 0, 0, 8, 4, 8, 4, 8, 0, 0, 8, 4] + [0, 0])
    seeds["twice_as_wide"] = planar_seed(0, 0, 0, 9, [16, 16, 16, 0, 0, 16, 8, 16, 16, 16, 0, 0, 8, 8] + [1, 9])
    seeds["rows_past_stride"] = planar_seed(0, 0, 0, 10, [16, 4, 8, 0, 0, 12, 4, 16, 4, 16, 0, 0, 12, 4] + [0, 0])
    seeds["negative_stride"] = planar_seed(0, 0, 0, 11, [8, 4, -8, 0, 0, 8, 4, 8, 4, 8, 0, 0, 8, 4] + [0, 0])
    seeds["overflow"] = planar_seed(0, 0, 0, 12, [16, 16, 16, 0x7FFFFFF0, 0, 0x20, 8, 64, 16, 64, 0, 0, 0x20, 8]
                                    + [0x7FFFFFFF, -2147483648])
    seeds["large_refused"] = planar_seed(0, 0, 0, 13, [100000, 100000, 100000, 1, 1, 5, 4, 100000, 100000, 99999,
                                                       1, 1, 5, 4] + [5, 1])
    return seeds


# --- bgr24_to_yuy2_fuzzer ------------------------------------------------------

def bgr_seed(entry, width, height, pitch_kind, pitch_arg=0, src_lead=0, dst_lead=0, seed=1):
    """width and height as raw values; pitch_kind: packed, padded, plus, minus, value."""
    out = u8(entry)
    out += u8(0) + u16(width + 4)  # selector 0, bit 2 clear: width = u16 % 1100 - 4
    out += u8(height + 3)
    kinds = {"packed": 0, "padded": 1, "plus": 2, "minus": 3, "value": 4}
    out += u8(kinds[pitch_kind])
    if pitch_kind in ("plus", "minus"):
        out += u8(pitch_arg)
    elif pitch_kind == "value":
        out += i32(pitch_arg)
    return out + u8(src_lead) + u8(dst_lead) + u32(seed)


def bgr_seeds():
    seeds = {}
    seeds["2x1"] = bgr_seed(0, 2, 1, "packed")
    seeds["2x2_padded"] = bgr_seed(1, 2, 2, "padded")
    seeds["16x3_topdown"] = bgr_seed(2, 16, 3, "padded", src_lead=1, dst_lead=3)
    seeds["30x5_tails"] = bgr_seed(1, 30, 5, "plus", 7, src_lead=5)
    seeds["62x4"] = bgr_seed(2, 62, 4, "packed", seed=9)
    seeds["640x2"] = bgr_seed(0, 640, 2, "packed", seed=3)
    seeds["1022x1"] = bgr_seed(1, 1022, 1, "padded", seed=4)
    seeds["odd_width"] = bgr_seed(1, 33, 2, "packed")
    seeds["short_pitch"] = bgr_seed(1, 32, 2, "minus", 1)
    seeds["zero_height"] = bgr_seed(2, 32, 0, "packed")
    seeds["negative_pitch"] = bgr_seed(1, 32, 2, "value", -96)
    return seeds


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("acceptance_fuzzer", acceptance_seeds())
    write("streaming_fuzzer", streaming_seeds())
    write("concurrency_fuzzer", concurrency_seeds())
    write("planar_copy_fuzzer", planar_seeds())
    write("bgr24_to_yuy2_fuzzer", bgr_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
