#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# Writes the seed corpus of the content_coding fuzz target (fuzz/corpus/content_coding/) with
# Python's gzip and zlib modules. The first byte of each seed picks the target's mode.
#   python3 fuzz/content_coding_seeds.py
import gzip
import os
import zlib

page = b'<div><a href="x">one</a><a>two\0</a></div>\n' * 3


def raw(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def gz(data, level=6):
    return gzip.compress(data, level, mtime=0)


def chunks(data):
    """data in two chunks, the first with an extension, then the last chunk and a trailer."""
    half = len(data) // 2
    return (b"%x;x=1\r\n" % half + data[:half] + b"\r\n" +
            b"%x\r\n" % (len(data) - half) + data[half:] + b"\r\n0\r\nX-Sum: 1\r\n\r\n")


seeds = {
    "gzip": b"0" + gz(page),
    "gzip-members": b"0" + gz(page[:20]) + gz(b"") + gz(page[20:]),
    "gzip-stored": b"0" + gz(page, 0),
    "gzip-truncated": b"0" + gz(page)[:-3],
    "gzip-bad-crc": b"0" + gz(page)[:-8] + b"\0\0\0\0" + gz(page)[-4:],
    "gzip-zeros": b"0" + gz(b"\0" * 100000, 9),
    "deflate-zlib": b"1" + zlib.compress(page),
    "deflate-raw": b"1" + raw(page),
    "deflate-raw-stored": b"1" + raw(page, 0),
    "x-gzip": b"2" + gz(page),
    "deflate-then-gzip": b"3" + gz(zlib.compress(page)),
    "gzip-then-deflate": b"4" + gz(raw(page)),
    "content-encoding-lines": b"5" + b"deflate\r Gzip ,identity\n" + gz(zlib.compress(page)),
    "content-encoding-unknown": b"5" + b"br, gzip\n" + gz(page),
    "transfer-encoding": b"6" + b"gzip, chunked\nidentity\n, Chunked",
    "transfer-encoding-unknown": b"6" + b"trailers\nchunked",
    "transfer-codings-then-body": b"7" + b"x-gzip\rdeflate, chunked\n\n" + zlib.compress(gz(page)),
    "transfer-chunked-not-last": b"7" + b"chunked, gzip\n\n" + gz(chunks(page)),
    "transfer-chunked-between": b"7" + b"deflate\rChunked, gzip\n\n" + gz(chunks(zlib.compress(page))),
    "transfer-chunk-size-without-digit": b"7" + b"chunked, gzip\n\n" + gz(b"3\r\nabc\r\n;x\r\n\r\n"),
    "transfer-then-content": b"7" + b"gzip, chunked\ngzip\n" + gz(gz(page)),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "content_coding")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
