"""Writes the hostile archives of the repack's test into a folder, one .tar.gz per case,
made with Python's tarfile, with GNU tar, or block by block where neither writes what a
stranger could."""
import gzip
import io
import os
import subprocess
import sys
import tarfile

out = sys.argv[1]


def member(name, kind=tarfile.REGTYPE, data=b'', link='', mode=None, size=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    if size is not None:
        info.size = size
    info.mode = mode if mode is not None else (0o755 if kind == tarfile.DIRTYPE else 0o644)
    return info, (io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def write(name, members, fmt=tarfile.PAX_FORMAT):
    with tarfile.open(os.path.join(out, name + '.tar.gz'), 'w:gz', format=fmt) as t:
        for info, data in members:
            t.addfile(info, data)


def raw(name, *blocks):
    with gzip.open(os.path.join(out, name + '.tar.gz'), 'wb') as f:
        f.write(b''.join(blocks) + b'\0' * 1024)


def plain_file(name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info.tobuf(format=tarfile.USTAR_FORMAT) + data + b'\0' * (-len(data) % 512)


def checksummed(block):
    block[148:156] = b' ' * 8
    block[148:156] = b'%06o\0 ' % sum(block)
    return bytes(block)


def gnu_sparse(name, size, runs, real_size):
    """An old GNU sparse header whose map (offset, length pairs) may claim more than size."""
    info = tarfile.TarInfo(name)
    info.type = tarfile.GNUTYPE_SPARSE
    info.size = size
    block = bytearray(info.tobuf(format=tarfile.GNU_FORMAT))
    for i, (offset, length) in enumerate(runs):
        block[386 + 24 * i:398 + 24 * i] = b'%011o\0' % offset
        block[398 + 24 * i:410 + 24 * i] = b'%011o\0' % length
    block[483:495] = b'%011o\0' % real_size
    return checksummed(block)


def a_srt():
    return member('p/a.srt', data=b'1\n')

deep = 'd/' * 2000

write('deep_pax', [a_srt()] + [member('p/k%d/%sf.srt' % (i, deep), data=b'x') for i in range(50)])
write('deep_gnu', [a_srt()] + [member('p/k%d/%sf.srt' % (i, deep[:3000]), data=b'x') for i in range(50)], tarfile.GNU_FORMAT)
write('just_deep_enough', [a_srt(), member('p/' + 'd/' * 14 + 'f.srt', data=b'f'), member('p/' + 'd/' * 15 + 'g.srt', data=b'g')])
write('many_members', [a_srt()] + [member('p/%d.srt' % i) for i in range(30000)])
write('links_and_kinds', [a_srt(), member('p/sym.srt', tarfile.SYMTYPE, link='/etc/passwd'),
                          member('p/hard.srt', tarfile.LNKTYPE, link='p/a.srt'),
                          member('p/gone.srt', tarfile.LNKTYPE, link='missing'),
                          member('p/fifo.srt', tarfile.FIFOTYPE), member('p/chr.srt', tarfile.CHRTYPE),
                          member('p/blk.srt', tarfile.BLKTYPE)])
write('outside', [a_srt(), member('/tmp/vorl-absolute-evil.srt', data=b'x'), member('../evil.srt', data=b'x'),
                  member('p/../../evil2.srt', data=b'x'), member('./p/./b.srt', data=b'b')])
write('long_names', [a_srt(), member('p/' + 'n' * 150 + '.srt', data=b'x'),
                     member('p/' + 'm' * 90 + '/' + 'o' * 90 + '.srt', data=b'y'),
                     member('p/' + 'l' * 120 + '/' + 'o' * 90 + '.srt', data=b'v'),
                     member('p/' + 'q' * 300 + '.srt', data=b'z'),
                     member('p/' + ('r' * 120 + '/') * 3 + 's.srt', data=b'w')], tarfile.GNU_FORMAT)
write('closed_folder', [a_srt(), member('p/closed', tarfile.DIRTYPE, mode=0), member('p/closed/r.srt', data=b'r'),
                        member('p/empty', tarfile.DIRTYPE)])
write('named_twice', [a_srt(), member('p/a.srt', data=b'again'), member('p/a.srt/under.srt', data=b'u'),
                      member('p/sub/x.srt', data=b'x'), member('p/sub', data=b'file over folder')])
# 2 MiB of zeros in a member: larger than the test's bound for one file, and passed over.
write('large_member', [a_srt(), member('p/zeros.srt', data=bytes(2 << 20))])
# A pax size of 300 MiB with no data behind it: the stream ends inside the member.
big = tarfile.TarInfo('p/big.srt')
big.pax_headers = {'size': str(300 << 20)}
raw('huge_size_truncated', big.tobuf(format=tarfile.PAX_FORMAT))
# A sparse map claiming one block more than the member's size: a reader following the map
# takes the FIFO's header after the data as data, one following the size reads it.
fifo = tarfile.TarInfo('p/pipe.srt')
fifo.type = tarfile.FIFOTYPE
raw('sparse_map_past_size', plain_file('p/a.srt', b'1\n'),
    gnu_sparse('p/s.srt', 512, [(0, 512), (4096, 512)], 1 << 30), b's' * 512,
    fifo.tobuf(format=tarfile.USTAR_FORMAT), plain_file('p/b.srt', b'b'))
# A pax path with a NUL byte in it: a plain header would end the name there, making it
# the name of the file before it.
nul = tarfile.TarInfo('p/x.srt')
nul.size = 6
nul.pax_headers = {'path': 'p/a.srt\x00evil'}
raw('nul_in_name', plain_file('p/a.srt', b'1\n'), nul.tobuf(format=tarfile.PAX_FORMAT) + b'second' + b'\0' * 506)
raw('bad_checksum', plain_file('p/a.srt', b'1\n')[:1] + b'X' + plain_file('p/a.srt', b'1\n')[2:])
# A path for every member after it.
with tarfile.open(os.path.join(out, 'global_path.tar.gz'), 'w:gz', format=tarfile.PAX_FORMAT,
                  pax_headers={'path': 'p/a.srt'}) as t:
    t.addfile(*member('p/b.srt', data=b'b'))
with open(os.path.join(out, 'not_gzip.tar.gz'), 'wb') as f:
    f.write(plain_file('p/a.srt', b'1\n') + b'\0' * 1024)

# Sparse files as GNU tar writes them, in its own format and in pax's.
holes = os.path.join(out, 'holes')
os.makedirs(os.path.join(holes, 'p'))
with open(os.path.join(holes, 'p', 'a.srt'), 'wb') as f:
    f.write(b'1\n')
with open(os.path.join(holes, 'p', 'sparse.srt'), 'wb') as f:
    for run in range(10):
        f.seek(run << 20)
        f.write(b's' * 4096)
    f.truncate(11 << 20)
for fmt in ('gnu', 'pax'):
    subprocess.run(['tar', '--sparse', '--format=' + fmt, '-czf', os.path.join(out, 'sparse_' + fmt + '.tar.gz'),
                    '-C', holes, 'p'], check=True)
