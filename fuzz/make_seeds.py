#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; run this again only to add seeds. Each is a small,
valid or nearly valid input that leads the fuzzer to a different path."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def package(ptype, body):
    total = 13 + len(body)
    return b"\x23\x00\x55\xff" + struct.pack(">IBH", total, 1, ptype) + body + b"\xff\x00"


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def media(is_video, codec, pts, dts, payload, size=None, flags=0):
    size = len(payload) if size is None else size
    body = struct.pack(">B", is_video) + b"".join(
        u32(v) for v in (codec, pts, dts, size, 0 if is_video else 1, flags, 40, 1234, 0)) + payload
    return package(1101, body)


def audio_block(present, extradata=b""):
    if not present:
        return b"\x00" + u32(0) + u32(0) + b"\x00" + u32(0) * 7
    return (b"\x01" + u32(86018) + u32(44100) + b"\x02" + u32(44100) + u32(1) + u32(8) + u32(0) + u32(44100) +
            u32(1) + u32(len(extradata)) + extradata)


def video_block(present, extradata=b""):
    if not present:
        return b"\x00" + u32(0) + b"\x00" + u32(0) * 9
    return (b"\x01" + u32(28) + b"\x19" + u32(0xFFFFFFFF) + u32(50) + u32(1) + u32(3) + u32(320) + u32(240) +
            u32(12800) + u32(1) + u32(len(extradata)) + extradata)


def describe_rsp(audio=True, video=True, aextra=b"\x12\x10", vextra=b"\x01\x64\x00\x1f" * 8):
    return package(1005, audio_block(audio, aextra) + video_block(video, vextra))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    describe_req = package(1004, u32(0) + bytes([12]) + b"/m/clip.mp4")
    fetch = package(1100, u32(0))
    seek = package(1002, u32(5))
    end = package(1200, u32(0))
    data = media(1, 28, 3003, 3000, bytes(range(64)), flags=1)
    audio = media(0, 86018, 1024, 1024, b"\x21" * 20)
    rsp = describe_rsp()

    r = "reassembler"
    # The first byte picks the chunk size: 0xC0 and above feed 1024 bytes at a time.
    write(r, "requests", b"\xc0" + describe_req + fetch + seek + fetch + package(1000, u32(0)))
    write(r, "replies-bytewise", b"\x00" + rsp + data + audio + end)
    write(r, "replies-7", b"\x06" + rsp + data + end)
    write(r, "garbage-and-false-marks", b"\xc0" + b"xy\x23\x01\x55\xff\x00\x00\x00\x11\x23\x00\x55\xfe" + fetch)
    write(r, "short-header", b"\xc0" + b"\x23\x00\x55\xff\x00\x00\x00\x05" + end)
    write(r, "oversized-header", b"\xc0" + b"\x23\x00\x55\xff\x00\x0f\xa0\x00" + b"\x00" * 40 + end)
    write(r, "media-bad-size", b"\xc0" + media(1, 28, 1, 1, b"abc", size=2) + media(1, 28, 1, 1, b""))
    write(r, "describe-overlong-extradata", b"\xc0" + package(1005, audio_block(True, b"") [:-4] + u32(5000)))
    write(r, "large-media", b"\xc0" + media(1, 28, 90000, 90000, bytes(12000)))
    write(r, "wrapped-timestamps", b"\xc0" + rsp + media(1, 28, 0xFFFFFF00, 0xFFFFFF00, b"a") +
          media(1, 28, 0x100, 0x80, b"b") + media(0, 86018, 0, 0, b"c"))

    d = "describe_rsp"
    write(d, "both", rsp)
    write(d, "no-audio", describe_rsp(audio=False))
    write(d, "no-video", describe_rsp(video=False))
    write(d, "absent-with-extradata", package(1005, audio_block(False)[:-4] + u32(20) + b"\x00" * 20 + video_block(True)))
    write(d, "truncated", rsp[:40])
    write(d, "overlong-video-extradata", package(1005, audio_block(True) + video_block(True)[:-4] + u32(4096)))
    write(d, "big-extradata", describe_rsp(vextra=bytes(3000)))

    p = "pkgstream"
    # size (2 bytes), buffer bytes, read-only flag, then operations.
    write(p, "writes", b"\x00\x20" + bytes(32) + b"\x00" + b"\x00\x01" + b"\x01\x00\x00\x02\x03" + b"\x04\x05\x00" +
          b"\x05\x00\x00\x00\x11\x04" + b"\x02\x01\x02\x03\x04" * 8)
    write(p, "reads", b"\x00\x10" + bytes(range(16)) + b"\x01" + b"\x06\x07\x08\x0a\x0b\x00\x00\x00\x02\x09\x05")
    write(p, "short-string-255", b"\x01\x05" + b"\xff" + b"s" * 260 + b"\x01" + b"\x0a\x0a")
    write(p, "seek-skip", b"\x00\x08" + bytes(8) + b"\x00" + b"\x0b\x00\x00\x00\x04\x0c\x00\x00\x00\x09\x08\x0d\x06")


if __name__ == "__main__":
    main()
