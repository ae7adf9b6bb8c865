#!/usr/bin/env python3
"""Writes the hostile build archives that test_hostile unpacks.

Each archive is written byte by byte, so that it can say what no archiver
would: names that climb out of the folder, links that point elsewhere, entries
whose two headers disagree or whose sizes lie, and a directory cut short.

    python3 tests/data/hostile/make.py [FOLDER]    # default: beside this script

The output is the same on every run (fixed times, fixed encryption header).
"""
import bz2
import os
import struct
import sys
import zlib

DOS_TIME = 0x6000  # 12:00:00
DOS_DATE = 0x5A21  # 2025-01-01

UNIX_FILE = 0o100644
UNIX_LINK = 0o120777


class Entry:
    def __init__(self, name, data=b"", method=0, mode=UNIX_FILE, flags=0, stored=None, crc=None,
                 central_sizes=None, local_sizes=None):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        self.mode = mode
        self.flags = flags
        # The bytes as they lie in the archive (compressed, encrypted); the
        # plain data unless told otherwise.
        self.stored = data if stored is None else stored
        self.crc = zlib.crc32(data) if crc is None else crc
        # (compressed, uncompressed) as each header states them.
        truth = (len(self.stored), len(data))
        self.central_sizes = central_sizes or truth
        self.local_sizes = local_sizes or self.central_sizes


def deflated(name, data, **kw):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return Entry(name, data, method=8, stored=c.compress(data) + c.flush(), **kw)


def build(entries):
    out = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(out))
        csize, usize = e.local_sizes
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, DOS_TIME, DOS_DATE,
                           e.crc, csize, usize, len(e.name), 0)
        out += e.name + e.stored
    directory = len(out)
    for e, offset in zip(entries, offsets):
        csize, usize = e.central_sizes
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, e.flags, e.method,
                           DOS_TIME, DOS_DATE, e.crc, csize, usize, len(e.name), 0, 0, 0, 0,
                           e.mode << 16, offset)
        out += e.name
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(out) - directory,
                       directory, 0)
    return bytes(out)


# ---- traditional PKWARE encryption, enough to make a real encrypted entry ----

def _crc_byte(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def pkware_encrypt(password, data, crc):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = _crc_byte(keys[0], b)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = _crc_byte(keys[2], keys[1] >> 24)

    def stream_byte():
        t = (keys[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    for b in password:
        update(b)
    # Eleven fixed bytes instead of random ones, so the file never changes;
    # the twelfth is the check byte, the CRC's high byte.
    header = bytes(range(1, 12)) + bytes([crc >> 24])
    out = bytearray()
    for b in header + data:
        out.append(b ^ stream_byte())
        update(b)
    return bytes(out)


# ---- the archives ----

GAME = Entry("game.exe", b"#!/bin/sh\necho game\n", mode=0o100755)


def archives():
    text = b"hostile " * 32
    plain = Entry("a.txt", text)
    yield "slip-parent", [
        GAME,
        Entry("../up-1.txt", b"x"),
        Entry("a/../../up-2.txt", b"x"),
        Entry("a\\..\\..\\up-3.txt", b"x"),
        Entry("deep/er/../../../up-4.txt", b"x"),
        Entry("a/../C:up-5.txt", b"x"),
        Entry("a/../kept.txt", b"kept"),
        Entry("./b/./c/../kept.txt", b"kept too"),
    ]
    yield "slip-absolute", [
        GAME,
        Entry("/tmp/orvane-hostile-absolute.txt", b"x"),
        Entry("\\tmp\\orvane-hostile-absolute.txt", b"x"),
        Entry("C:\\orvane-hostile.txt", b"x"),
        Entry("C:orvane-hostile.txt", b"x"),
        Entry("c:/orvane-hostile.txt", b"x"),
        Entry("\\\\server\\share\\orvane-hostile.txt", b"x"),
        Entry("//server/share/orvane-hostile.txt", b"x"),
        Entry("\\\\?\\C:\\orvane-hostile.txt", b"x"),
        Entry("\\\\.\\pipe\\orvane-hostile", b"x"),
    ]
    yield "device-names", [
        GAME,
        Entry("CON", b"con"),
        Entry("nul.txt", b"nul"),
        Entry("aux", b"aux"),
        Entry("logs/COM1.log", b"com1"),
    ]
    yield "symlink-outside", [
        GAME,
        Entry("etc-link", b"/etc", mode=UNIX_LINK),
        Entry("up-link", b"../../..", mode=UNIX_LINK),
    ]
    # A link to the parent, then a file "inside" it: followed, the file lands
    # outside the folder.
    yield "symlink-write-through", [
        GAME,
        Entry("dir-link", b"..", mode=UNIX_LINK),
        Entry("dir-link/through.txt", b"x"),
    ]
    secret = b"encrypted payload " * 8
    crc = zlib.crc32(secret)
    yield "encrypted", [
        GAME,
        Entry("secret.txt", secret, flags=1, crc=crc, stored=pkware_encrypt(b"password", secret, crc)),
    ]
    yield "unknown-method", [GAME, Entry("packed.bin", text, method=77)]
    # The central directory is what unpacking goes by; a local header that
    # disagrees with it is only a second opinion.
    yield "size-local-differs", [GAME, Entry("a.txt", text, local_sizes=(10, 10))]
    # Both headers claim more bytes than the entry holds: the read runs on
    # into the next record.
    yield "size-larger", [
        GAME,
        Entry("a.txt", text, central_sizes=(len(text) + 40, len(text) + 40)),
        Entry("b.txt", b"after"),
    ]
    # Both headers claim fewer: the file would be cut short.
    yield "size-smaller", [GAME, Entry("a.txt", text, central_sizes=(len(text) - 40, len(text) - 40))]
    # Deflated data that inflates to more than the stated size.
    big = deflated("a.txt", text)
    yield "size-inflates-larger", [
        GAME,
        deflated("a.txt", text, central_sizes=(len(big.stored), len(text) // 2)),
    ]
    # A bzip2 entry that decodes to 8 MiB while it states 100 bytes: the
    # declared size holds whatever the method.
    zeros = bytes(8 << 20)
    packed = bz2.compress(zeros)
    yield "size-bzip2-larger", [GAME, Entry("a.txt", zeros, method=12, stored=packed,
                                            central_sizes=(len(packed), 100))]
    yield "duplicate-names", [GAME, Entry("a.txt", b"first"), Entry("a.txt", b"second"),
                              Entry("A.TXT", b"other case")]
    yield "crc-mismatch", [GAME, Entry("a.txt", text, crc=zlib.crc32(text) ^ 1)]
    whole = build([GAME, plain, deflated("b.txt", text)])
    yield "truncated", whole[: len(whole) // 2]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, content in archives():
        data = content if isinstance(content, bytes) else build(content)
        with open(os.path.join(folder, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
