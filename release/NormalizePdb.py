#!/usr/bin/env python3
"""Makes a PDB that GNU ld wrote the same bytes wherever and whenever the
module was linked.

GNU ld names each object and library of the link in the PDB by its absolute
path, which holds the build folder, records the folder it ran in and the
PDB's own path in the linker's environment block, and stamps the PDB's info
stream with the wall clock. The PDB's GUID and age, which the module's
CodeView record names, are a digest of the module and 1: they already are
the same for the same module. This writes the PDB anew (MSF 7.00, the same
block size) with the build folder cut from the front of every module's
names, the environment block's folder as "." and its PDB as the file's
name, and the time given as its signature, every stream else as it was, and
refuses a PDB that still holds the build folder anywhere after that.

    NormalizePdb.py --build-dir DIR [--time SECONDS] FILE.pdb
"""

import argparse
import os
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL_STREAM = 0xFFFFFFFF
INFO_STREAM = 1
DBI_STREAM = 3
DBI_HEADER_SIZE = 64
MODULE_HEADER_SIZE = 64


class PdbError(Exception):
    pass


def BlocksOf(size, block_size):
    return 0 if size in (0, NIL_STREAM) else (size + block_size - 1) // block_size


def ReadStreams(data):
    if len(data) < 56 or not data.startswith(MAGIC):
        raise PdbError("not an MSF 7.00 file")
    block_size, _, block_count, directory_size, _, block_map = struct.unpack_from("<6I", data, len(MAGIC))
    if block_size not in (512, 1024, 2048, 4096) or block_count * block_size > len(data):
        raise PdbError("its superblock does not describe the file")

    def Block(index):
        if index >= block_count:
            raise PdbError(f"block {index} is beyond the file's {block_count}")
        return data[index * block_size:(index + 1) * block_size]

    directory_blocks = struct.unpack_from(f"<{BlocksOf(directory_size, block_size)}I", Block(block_map))
    directory = b"".join(Block(index) for index in directory_blocks)[:directory_size]
    (stream_count,) = struct.unpack_from("<I", directory)
    sizes = struct.unpack_from(f"<{stream_count}I", directory, 4)
    at = 4 + 4 * stream_count
    streams = []
    for size in sizes:
        count = BlocksOf(size, block_size)
        blocks = struct.unpack_from(f"<{count}I", directory, at)
        at += 4 * count
        streams.append(None if size == NIL_STREAM else b"".join(Block(index) for index in blocks)[:size])
    return block_size, streams


def WriteStreams(block_size, streams):
    """An MSF file: the superblock, the free block map at blocks 1 and 2 of
    every interval, the streams, their directory and its block list."""
    blocks = [b""]  # the superblock, filled in last

    def IsMapBlock(index):
        return index % block_size in (1, 2)

    def Add(payload):
        indexes = []
        for at in range(0, len(payload), block_size):
            while IsMapBlock(len(blocks)):
                blocks.append(None)
            indexes.append(len(blocks))
            blocks.append(payload[at:at + block_size])
        return indexes

    stream_blocks = [Add(stream) if stream else [] for stream in streams]
    directory = struct.pack("<I", len(streams))
    directory += b"".join(struct.pack("<I", NIL_STREAM if s is None else len(s)) for s in streams)
    directory += b"".join(struct.pack(f"<{len(b)}I", *b) for b in stream_blocks)
    directory_blocks = Add(directory)
    block_list = struct.pack(f"<{len(directory_blocks)}I", *directory_blocks)
    if len(block_list) > block_size:
        raise PdbError("the stream directory needs more than one block of block numbers")
    (block_map,) = Add(block_list)
    while IsMapBlock(len(blocks)):
        blocks.append(None)
    block_count = len(blocks)
    # The free block maps: a bit per block, set where the block is free
    # (beyond the file's end); the map at 1 is the current one.
    used = bytearray(b"\xff" * (((block_count + 8 * block_size - 1) // (8 * block_size)) * block_size))
    for index in range(block_count):
        used[index // 8] &= ~(1 << (index % 8)) & 0xFF
    for index in range(block_count):
        if IsMapBlock(index):
            interval = index // block_size
            blocks[index] = bytes(used[interval * block_size:(interval + 1) * block_size]).ljust(block_size, b"\xff")
    blocks[0] = MAGIC + struct.pack("<6I", block_size, 1, block_count, len(directory), 0, block_map)
    return b"".join(block.ljust(block_size, b"\0") for block in blocks)


def CutPrefix(name, prefix):
    return name[len(prefix):] if name.startswith(prefix) else name


S_ENVBLOCK = 0x113D
LINKER_MODULE = b"* Linker *"


def NormalizeEnvironment(symbols, pdb_name):
    """The linker module's symbols with its environment block's folder as
    "." and its PDB by file name."""
    output = bytearray(symbols[:4])
    at = 4
    while at < len(symbols):
        length, kind = struct.unpack_from("<HH", symbols, at)
        record = symbols[at:at + 2 + length]
        at += 2 + length
        if kind == S_ENVBLOCK:
            texts = record[5:].split(b"\0")
            fields = []
            for key, value in zip(texts[0:-1:2], texts[1::2]):
                if not key:
                    break
                if key == b"cwd":
                    value = b"."
                elif key == b"pdb":
                    value = pdb_name
                fields += [key, value]
            body = struct.pack("<H", S_ENVBLOCK) + record[4:5] + b"".join(f + b"\0" for f in fields) + b"\0"
            body += b"\0" * (-(len(body) + 2) % 4)
            record = struct.pack("<H", len(body)) + body
        output += record
    return bytes(output)


def NormalizeModules(streams, prefix, pdb_name):
    dbi = streams[DBI_STREAM]
    if len(dbi) < DBI_HEADER_SIZE:
        raise PdbError("its DBI stream is too short")
    (module_info_size,) = struct.unpack_from("<i", dbi, 24)
    end = DBI_HEADER_SIZE + module_info_size
    if module_info_size < 0 or end > len(dbi):
        raise PdbError("its module list runs past the DBI stream")
    modules = bytearray()
    at = DBI_HEADER_SIZE
    while at < end:
        header = bytearray(dbi[at:at + MODULE_HEADER_SIZE])
        names = []
        cursor = at + MODULE_HEADER_SIZE
        for _ in range(2):
            stop = dbi.find(b"\0", cursor, end)
            if stop < 0:
                raise PdbError("a module's name is not terminated")
            names.append(dbi[cursor:stop])
            cursor = stop + 1
        at = DBI_HEADER_SIZE + ((cursor - DBI_HEADER_SIZE + 3) & ~3)
        stream, symbol_bytes = struct.unpack_from("<HI", header, 34)
        if names[0] == LINKER_MODULE and stream < len(streams) and streams[stream]:
            old = streams[stream]
            symbols = NormalizeEnvironment(old[:symbol_bytes], pdb_name)
            streams[stream] = symbols + old[symbol_bytes:]
            struct.pack_into("<I", header, 36, len(symbols))
        record = bytes(header) + b"".join(CutPrefix(name, prefix) + b"\0" for name in names)
        modules += record + b"\0" * (-len(record) % 4)
    header = bytearray(dbi[:DBI_HEADER_SIZE])
    struct.pack_into("<i", header, 24, len(modules))
    streams[DBI_STREAM] = bytes(header) + bytes(modules) + dbi[end:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--time", type=int)
    parser.add_argument("pdb")
    arguments = parser.parse_args()
    prefix = arguments.build_dir.rstrip("/").encode() + b"/"
    try:
        with open(arguments.pdb, "rb") as file:
            block_size, streams = ReadStreams(file.read())
        if len(streams) <= DBI_STREAM or streams[INFO_STREAM] is None or len(streams[INFO_STREAM]) < 12:
            raise PdbError("it has no info or DBI stream")
        if arguments.time is not None:
            info = bytearray(streams[INFO_STREAM])
            struct.pack_into("<I", info, 4, arguments.time & 0xFFFFFFFF)
            streams[INFO_STREAM] = bytes(info)
        NormalizeModules(streams, prefix, os.path.basename(arguments.pdb).encode())
        output = WriteStreams(block_size, streams)
        if prefix.rstrip(b"/") in output:
            raise PdbError(f"it names {prefix.decode()} elsewhere than in its module list")
    except (PdbError, struct.error) as error:
        sys.exit(f"NormalizePdb.py: {arguments.pdb}: {error}")
    with open(arguments.pdb, "wb") as file:
        file.write(output)


if __name__ == "__main__":
    main()
