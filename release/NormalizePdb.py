#!/usr/bin/env python3
"""Makes a PDB that GNU ld or lld wrote the same bytes wherever and whenever
the module was linked.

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

lld (Zig's) also records its own path and its command line in the
environment block, and makes the GUID a digest of the PDB, which names the
objects in Zig's cache by their absolute paths. With --source-dir and
--tools-dir those folders are cut from the module names and the block's
values as the build folder is (and refused after that too); with --image the
GUID is made anew from the module, as GNU ld makes it: a digest of the
module's bytes with the GUID left out, written into the PDB and into the
module's CodeView record.

    NormalizePdb.py --build-dir DIR [--source-dir DIR] [--tools-dir DIR]
                    [--image MODULE] [--time SECONDS] FILE.pdb
"""

import argparse
import hashlib
import os
import struct
import sys

# The module's checksum as SetPeTimestamp.py makes it, imported without
# leaving compiled bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from SetPeTimestamp import pe_checksum  # noqa: E402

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


def Clean(text, folders):
    """text without the folders: a leading one cut with its slash, one
    inside a path (CMake's object folder for a source outside the tree
    repeats the source's absolute path) cut without its leading slash."""
    for folder in folders:
        if text.startswith(folder + b"/"):
            text = text[len(folder) + 1:]
        text = text.replace(b" " + folder + b"/", b" ").replace(b":" + folder + b"/", b":")
        text = text.replace(folder.lstrip(b"/") + b"/", b"")
    return text


S_ENVBLOCK = 0x113D
LINKER_MODULE = b"* Linker *"


def NormalizeEnvironment(symbols, pdb_name, folders):
    """The linker module's symbols with its environment block's folder as
    ".", its PDB by file name and the other values without the folders."""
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
                else:
                    value = Clean(value, folders)
                fields += [key, value]
            body = struct.pack("<H", S_ENVBLOCK) + record[4:5] + b"".join(f + b"\0" for f in fields) + b"\0"
            body += b"\0" * (-(len(body) + 2) % 4)
            record = struct.pack("<H", len(body)) + body
        output += record
    return bytes(output)


def NormalizeModules(streams, folders, pdb_name):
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
            symbols = NormalizeEnvironment(old[:symbol_bytes], pdb_name, folders)
            streams[stream] = symbols + old[symbol_bytes:]
            struct.pack_into("<I", header, 36, len(symbols))
        record = bytes(header) + b"".join(Clean(name, folders) + b"\0" for name in names)
        modules += record + b"\0" * (-len(record) % 4)
    header = bytearray(dbi[:DBI_HEADER_SIZE])
    struct.pack_into("<i", header, 24, len(modules))
    streams[DBI_STREAM] = bytes(header) + bytes(modules) + dbi[end:]


def HashV1(text):
    """The hash of a PDB string table's names (version 1)."""
    result = 0
    whole = len(text) // 4 * 4
    for at in range(0, whole, 4):
        result ^= struct.unpack_from("<I", text, at)[0]
    rest = text[whole:]
    if len(rest) >= 2:
        result ^= struct.unpack_from("<H", rest)[0]
        rest = rest[2:]
    if rest:
        result ^= rest[0]
    result |= 0x20202020
    result ^= result >> 11
    return (result ^ (result >> 16)) & 0xFFFFFFFF


def NormalizeEcNames(streams, folders, pdb_name):
    """The DBI stream's table of names for edit and continue, where lld
    names the PDB by its path: each name without the folders, the PDB by
    its file name, the table written anew only where a name changes."""
    dbi = streams[DBI_STREAM]
    sizes = struct.unpack_from("<5i", dbi, 24)
    (ec_size,) = struct.unpack_from("<i", dbi, 52)
    start = DBI_HEADER_SIZE + sum(sizes)
    if ec_size < 12 or start + ec_size > len(dbi):
        return
    magic, version, buffer_size = struct.unpack_from("<III", dbi, start)
    if magic != 0xEFFEEFFE or version != 1 or 12 + buffer_size + 4 > ec_size:
        raise PdbError("its names for edit and continue are not a version 1 string table")
    buffer = dbi[start + 12:start + 12 + buffer_size]
    (bucket_count,) = struct.unpack_from("<I", dbi, start + 12 + buffer_size)
    buckets = struct.unpack_from(f"<{bucket_count}I", dbi, start + 16 + buffer_size)
    offsets = sorted(set(offset for offset in buckets if offset))
    names = []
    for offset in offsets:
        stop = buffer.find(b"\0", offset)
        if stop < 0:
            raise PdbError("a name for edit and continue is not terminated")
        names.append(buffer[offset:stop])
    cleaned = [pdb_name if name.endswith(b"/" + pdb_name) else Clean(name, folders) for name in names]
    if cleaned == names:
        return
    new_buffer = b"\0"
    new_buckets = [0] * bucket_count
    for name in cleaned:
        offset = len(new_buffer)
        new_buffer += name + b"\0"
        hashed = HashV1(name)
        for probe in range(bucket_count):
            slot = (hashed + probe) % bucket_count
            if new_buckets[slot] == 0:
                new_buckets[slot] = offset
                break
    table = struct.pack("<III", magic, version, len(new_buffer)) + new_buffer
    table += struct.pack(f"<I{bucket_count}II", bucket_count, *new_buckets, len(cleaned))
    header = bytearray(dbi[:DBI_HEADER_SIZE])
    struct.pack_into("<i", header, 52, len(table))
    streams[DBI_STREAM] = bytes(header) + dbi[DBI_HEADER_SIZE:start] + table + dbi[start + ec_size:]


def CodeViewRecord(image):
    """Where the module's CodeView (RSDS) record's GUID is."""
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise PdbError("the module is not a PE image")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise PdbError("the module is not a PE image")
    (optional_size,) = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    rva, size = struct.unpack_from("<II", image, directories + 8 * 6)
    (sections,) = struct.unpack_from("<H", image, pe + 6)
    for index in range(sections):
        entry = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        if rva and virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            start = raw_offset + rva - virtual_address
            for at in range(start, start + size - size % 28, 28):
                kind, data_size, _, data_at = struct.unpack_from("<IIII", image, at + 12)
                if kind == 2 and data_size >= 24 and image[data_at:data_at + 4] == b"RSDS":
                    return data_at + 4, optional + 64
    raise PdbError("the module has no CodeView record")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir")
    parser.add_argument("--tools-dir")
    parser.add_argument("--image")
    parser.add_argument("--time", type=int)
    parser.add_argument("pdb")
    arguments = parser.parse_args()
    folders = [os.path.abspath(folder).encode() for folder in
               (arguments.build_dir, arguments.source_dir, arguments.tools_dir) if folder]
    try:
        with open(arguments.pdb, "rb") as file:
            block_size, streams = ReadStreams(file.read())
        if len(streams) <= DBI_STREAM or streams[INFO_STREAM] is None or len(streams[INFO_STREAM]) < 28:
            raise PdbError("it has no info or DBI stream")
        info = bytearray(streams[INFO_STREAM])
        if arguments.time is not None:
            struct.pack_into("<I", info, 4, arguments.time & 0xFFFFFFFF)
        image = None
        if arguments.image:
            with open(arguments.image, "rb") as file:
                image = bytearray(file.read())
            guid_at, checksum_at = CodeViewRecord(image)
            if image[guid_at + 16:guid_at + 20] != info[8:12]:
                raise PdbError(f"its age is not the one {arguments.image} names")
            image[guid_at:guid_at + 16] = bytes(16)
            guid = hashlib.sha256(image).digest()[:16]
            image[guid_at:guid_at + 16] = guid
            if struct.unpack_from("<I", image, checksum_at)[0] != 0:
                struct.pack_into("<I", image, checksum_at, pe_checksum(bytes(image), checksum_at))
            info[12:28] = guid
        streams[INFO_STREAM] = bytes(info)
        NormalizeModules(streams, folders, os.path.basename(arguments.pdb).encode())
        NormalizeEcNames(streams, folders, os.path.basename(arguments.pdb).encode())
        output = WriteStreams(block_size, streams)
        for folder in folders:
            if folder in output:
                raise PdbError(f"it names {folder.decode()} elsewhere than in its module list")
    except (PdbError, struct.error, OSError) as error:
        sys.exit(f"NormalizePdb.py: {arguments.pdb}: {error}")
    with open(arguments.pdb, "wb") as file:
        file.write(output)
    if image is not None:
        with open(arguments.image, "wb") as file:
            file.write(image)


if __name__ == "__main__":
    main()
