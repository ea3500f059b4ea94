"""Makes a package that CPack has packed, a ZIP or a tar.gz, independent of
the user who packed it.

    python3 NormalizePackage.py PACKAGE...

libarchive records in every entry the packer's uid and gid (Info-ZIP's
"ux" extra field, 0x7875), in the local header and in the central
directory. Both are set to 0 in place, so that no offset, size or other
byte moves: the same files packed by any user give the same ZIP. The time
fields are SOURCE_DATE_EPOCH already, and the modes are the install's.

A tar.gz records the packer's uid, gid, user and group names in each
header: they are set to 0 and "root", each header's checksum made anew,
and the archive compressed again, in a gzip container that holds no time.
"""
import struct
import sys
import zlib

UNIX_IDS = 0x7875
LOCAL_HEADER = b"PK\x03\x04"
CENTRAL_HEADER = b"PK\x01\x02"
END_OF_CENTRAL_DIRECTORY = b"PK\x05\x06"


def zero_ids(data, start, length):
    """Zeroes the uid and gid of each Info-ZIP Unix field in data[start:start+length]."""
    position, end = start, start + length
    while position + 4 <= end:
        field, size = struct.unpack_from("<HH", data, position)
        body = position + 4
        if body + size > end:
            raise ValueError("an extra field runs past its entry")
        if field == UNIX_IDS and size >= 1 and data[body] == 1:
            # version 1, then uid size, uid, gid size, gid
            cursor = body + 1
            for _ in ("uid", "gid"):
                width = data[cursor]
                data[cursor + 1:cursor + 1 + width] = bytes(width)
                cursor += 1 + width
            if cursor > body + size:
                raise ValueError("a uid/gid field runs past its size")
        position = body + size


def normalize(path):
    with open(path, "rb") as stream:
        data = bytearray(stream.read())
    end = data.rfind(END_OF_CENTRAL_DIRECTORY)
    if end < 0 or end + 22 > len(data):
        raise ValueError(f"{path}: no end of central directory")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    position = offset
    for _ in range(count):
        if data[position:position + 4] != CENTRAL_HEADER:
            raise ValueError(f"{path}: a central directory entry is not where the directory says")
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, position + 28)
        local = struct.unpack_from("<I", data, position + 42)[0]
        zero_ids(data, position + 46 + name_length, extra_length)
        if data[local:local + 4] != LOCAL_HEADER:
            raise ValueError(f"{path}: a local header is not where the directory says")
        local_name_length, local_extra_length = struct.unpack_from("<HH", data, local + 26)
        zero_ids(data, local + 30 + local_name_length, local_extra_length)
        position += 46 + name_length + extra_length + comment_length
    if position != offset + size:
        raise ValueError(f"{path}: the central directory is not the size it says")
    with open(path, "r+b") as stream:
        stream.write(data)


def tar_field(text, width):
    return text.encode().ljust(width, b"\0")


def normalize_tar_gz(path):
    with open(path, "rb") as stream:
        tar = bytearray(zlib.decompress(stream.read(), wbits=31))
    position = 0
    while position + 512 <= len(tar) and tar[position:position + 512].strip(b"\0"):
        header = tar[position:position + 512]
        kind = header[156:157]
        size = int(header[124:136].rstrip(b"\0 ") or b"0", 8)
        if kind in (b"x", b"g"):
            records = bytes(tar[position + 512:position + 512 + size])
            if any(key in records for key in (b" uid=", b" gid=", b" uname=", b" gname=")):
                raise ValueError(f"{path}: an extended header names the packer: cannot normalise it")
        else:
            header[108:116] = b"0000000\0"
            header[116:124] = b"0000000\0"
            header[265:297] = tar_field("root", 32)
            header[297:329] = tar_field("root", 32)
        header[148:156] = b" " * 8
        header[148:156] = b"%06o\0 " % sum(header)
        tar[position:position + 512] = header
        position += 512 + -(-size // 512) * 512
    # The gzip container written here, byte for byte (no time, no name, OS
    # "unknown"), around zlib's deflate at level 9: what Python's own gzip
    # module writes differs between its versions.
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = deflate.compress(bytes(tar)) + deflate.flush()
    with open(path, "wb") as stream:
        stream.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff" + body +
                     struct.pack("<II", zlib.crc32(tar) & 0xFFFFFFFF, len(tar) & 0xFFFFFFFF))


if __name__ == "__main__":
    for package in sys.argv[1:]:
        if package.endswith(".tar.gz"):
            normalize_tar_gz(package)
        else:
            normalize(package)
