"""Writes the tar streams of the tar meter's test into a folder, one file per case: plain
archives in each format (which GNU tar lists for the count), and headers crafted past what
the formats allow."""
import io
import os
import sys
import tarfile

out = sys.argv[1]


def member(name, kind=tarfile.REGTYPE, data=b'', link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def write(name, members, fmt=tarfile.PAX_FORMAT):
    with tarfile.open(os.path.join(out, name), 'w', format=fmt) as t:
        for info, data in members:
            t.addfile(info, data)


def plain():
    long_name = 'p/' + 'n' * 150 + '.srt'
    return [member('p', tarfile.DIRTYPE), member('p/a.srt', data=b'1\n' * 3000),
            member('p/link', tarfile.SYMTYPE, link='a.srt'), member('p/hard', tarfile.LNKTYPE, link='p/a.srt'),
            member('p/fifo', tarfile.FIFOTYPE), member(long_name, data=b'x'),
            member('p/empty.srt')]


def header(name, kind, size_field, data=b''):
    """One ustar header with a size field of our own, and its data padded to blocks."""
    info = tarfile.TarInfo(name)
    info.type = kind
    block = bytearray(info.tobuf(format=tarfile.USTAR_FORMAT))
    block[124:136] = size_field
    block[148:156] = b' ' * 8
    block[148:156] = b'%06o\0 ' % sum(block)
    return bytes(block) + data + b'\0' * (-len(data) % 512)


def raw(name, *blocks):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(b''.join(blocks) + b'\0' * 1024)


write('ustar.tar', [m for m in plain() if len(m[0].name) < 100], tarfile.USTAR_FORMAT)
write('gnu.tar', plain(), tarfile.GNU_FORMAT)
write('pax.tar', plain(), tarfile.PAX_FORMAT)
# A pax size over the member's: tar reads that much data, and so must the count.
big = tarfile.TarInfo('p/big.srt')
big.pax_headers = {'size': str(300 << 20)}
with open(os.path.join(out, 'pax_size.tar'), 'wb') as f:
    f.write(big.tobuf(format=tarfile.PAX_FORMAT))
raw('base256.tar', header('a.srt', tarfile.REGTYPE, b'\x80' + (1 << 20).to_bytes(11, 'big'), b'z' * (1 << 20)),
    header('b.srt', tarfile.REGTYPE, b'%011o\0' % 1, b'y'))
raw('folder_with_data.tar', header('d', tarfile.DIRTYPE, b'%011o\0' % 1024, bytes(1024)))
raw('hard_link_with_data.tar', header('h', tarfile.LNKTYPE, b'%011o\0' % 512, bytes(512)))
raw('long_name_of_a_mib.tar', header('././@LongLink', b'L', b'%011o\0' % (1 << 20), b'n' * (1 << 20)))
raw('unknown_kind.tar', header('v', b'V', b'%011o\0' % 0))
raw('size_not_octal.tar', header('a.srt', tarfile.REGTYPE, b'00000000009\0'))
bad = bytearray(header('a.srt', tarfile.REGTYPE, b'%011o\0' % 0))
bad[0] ^= 1
raw('bad_checksum.tar', bytes(bad))
# GNU tar's old sparse member with more data runs than its header holds: the map goes on in
# blocks of its own before the data.
holes = os.path.join(out, 'holes')
os.makedirs(holes)
with open(os.path.join(holes, 'sparse.srt'), 'wb') as f:
    for run in range(10):
        f.seek(run << 20)
        f.write(b's' * 4096)
    f.truncate(11 << 20)
import subprocess
subprocess.run(['tar', '--sparse', '--format=gnu', '-cf', os.path.join(out, 'sparse.tar'), '-C', holes,
                'sparse.srt'], check=True)
