#!/usr/bin/env python3
"""Sets the timestamps a linker wrote into a PE image to a given time.

The file header's TimeDateStamp, the export directory's and each debug
directory entry's, then the optional header's checksum if the linker set
one. For linkers that stamp the time of the link and take no option for it
(Zig's); binutils' ld reads SOURCE_DATE_EPOCH itself.

    SetPeTimestamp.py --time SECONDS IMAGE
"""
import argparse
import struct
import sys


def fail(message):
    sys.exit(f"SetPeTimestamp.py: {message}")


def pe_checksum(image, checksum_offset):
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for offset in range(0, len(padded), 2):
        if checksum_offset <= offset < checksum_offset + 4:
            continue
        total += padded[offset] | (padded[offset + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def main():
    parser = argparse.ArgumentParser(description="Set the timestamps of a PE image.")
    parser.add_argument("--time", required=True, type=int, help="seconds since 1970")
    parser.add_argument("image")
    args = parser.parse_args()
    if not 0 <= args.time <= 0xFFFFFFFF:
        fail(f"{args.time} does not fit a PE timestamp")
    try:
        with open(args.image, "rb") as file:
            image = bytearray(file.read())
    except OSError as error:
        fail(f"cannot read {args.image}: {error.strerror}")

    if len(image) < 0x40 or image[:2] != b"MZ":
        fail(f"{args.image} is not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        fail(f"{args.image} is not a PE image")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", image, optional)
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        fail(f"{args.image} has an unknown optional header")
    directory_count, = struct.unpack_from("<I", image, directories - 4)
    section_table = optional + optional_size

    def file_offset(rva):
        for index in range(sections):
            entry = section_table + 40 * index
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return raw_offset + rva - virtual_address
        fail(f"{args.image}: RVA {rva:#x} is in no section")

    struct.pack_into("<I", image, pe + 8, args.time)
    # Export directory (0): TimeDateStamp at +4.
    if directory_count > 0:
        rva, size = struct.unpack_from("<II", image, directories)
        if rva and size:
            struct.pack_into("<I", image, file_offset(rva) + 4, args.time)
    # Debug directory (6): entries of 28 bytes, TimeDateStamp at +4.
    if directory_count > 6:
        rva, size = struct.unpack_from("<II", image, directories + 8 * 6)
        if rva and size:
            start = file_offset(rva)
            for entry in range(start, start + size - size % 28, 28):
                struct.pack_into("<I", image, entry + 4, args.time)

    checksum_offset = optional + 64
    if struct.unpack_from("<I", image, checksum_offset)[0] != 0:
        struct.pack_into("<I", image, checksum_offset, pe_checksum(bytes(image), checksum_offset))
    with open(args.image, "wb") as file:
        file.write(image)


if __name__ == "__main__":
    main()
