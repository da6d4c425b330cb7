#!/usr/bin/env python3
# mutate.py FILE OUTDIR COUNT SEED [PACKETS.json]: writes COUNT damaged copies of FILE into OUTDIR,
# named FILE's stem.KIND.NNNN.ext, the kinds in turn: bits flipped, a run of one byte, cut short,
# the first 4 KB's bytes set to extremes; with PACKETS (subtitle_packets.py), damage inside the
# subtitle packets (their 16-bit sizes and offsets to extremes, bits, their first bytes); in MP4,
# MPEG-PS and MPEG-TS, the colour box's fields, the MPEG-2 extensions' bits (interlace flags) and
# the bits after H.264/HEVC parameter set and SEI start codes; an .idx's lines broken.
import json, os, random, re, sys

src, outdir, n, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
packets = json.load(open(sys.argv[5])) if len(sys.argv) > 5 and os.path.exists(sys.argv[5]) else []
data = open(src, 'rb').read()
base = os.path.basename(src)
stem, ext = os.path.splitext(base)
r = random.Random(seed)

def flips(d):
    d = bytearray(d)
    for _ in range(r.randint(1, 40)):
        i = r.randrange(len(d)); d[i] ^= 1 << r.randrange(8)
    return bytes(d)
def run(d):
    d = bytearray(d); i = r.randrange(len(d)); k = r.choice([4, 16, 64, 256, 4096])
    v = r.choice([0, 0xff, r.randrange(256)])
    d[i:i+k] = bytes([v]) * len(d[i:i+k]); return bytes(d)
def trunc(d):
    return d[:r.randrange(1, len(d))]
def header(d):
    d = bytearray(d); lim = min(len(d), 4096)
    for _ in range(r.randint(1, 8)):
        i = r.randrange(lim); d[i] = r.choice([0, 0xff, 0x7f, 0x80, r.randrange(256)])
    return bytes(d)
def sub_payload(d):
    if not packets: return flips(d)
    d = bytearray(d)
    for _ in range(r.randint(1, 3)):
        off, size = r.choice(packets)
        if size < 4: continue
        j = off + r.randrange(size)
        mode = r.randrange(4)
        if mode == 0 and j + 1 < len(d):  # a 16-bit field to an extreme
            v = r.choice([0, 1, 0xffff, 0x7fff, 0x8000, r.randrange(65536)])
            d[j] = v >> 8; d[j+1] = v & 0xff
        elif mode == 1:
            for _ in range(r.randint(1, 8)):
                k = off + r.randrange(size); d[k] ^= 1 << r.randrange(8)
        elif mode == 2:  # the packet's first bytes (PGS segment type/size, DVD size/control offset)
            k = off + r.randrange(min(size, 8)); d[k] = r.randrange(256)
        else:
            k = off + r.randrange(size); d[k] = r.choice([0, 0xff, 0x06, 0x05, 0x80, 0x0f, 0x10])
    return bytes(d)
def colr(d):
    d = bytearray(d); hits = [m.start() for m in re.finditer(b'colrnclx', d)]
    # MPEG-2 picture coding extension / sequence extension: interlace flags
    hits2 = [m.start() for m in re.finditer(b'\x00\x00\x01\xb5', d)]
    hits3 = [m.start() for m in re.finditer(b'\x00\x00\x01[\x67\x68\x06]|\x00\x00\x01[\x40\x42\x44\x4e]', d)]
    if hits and r.random() < 0.5:
        h = r.choice(hits) + 8
        for k in range(3):
            if r.random() < 0.7:
                v = r.choice([0, 1, 2, 9, 14, 16, 18, 255, r.randrange(65536)]); d[h+2*k] = v >> 8; d[h+2*k+1] = v & 0xff
        if r.random() < 0.3: d[h+6] ^= 0x80
    elif hits2 and r.random() < 0.6:
        for _ in range(r.randint(1, 20)):
            h = r.choice(hits2) + 4 + r.randrange(1, 6)
            if h < len(d): d[h] ^= 1 << r.randrange(8)
    elif hits3:
        for _ in range(r.randint(1, 4)):
            h = r.choice(hits3) + 4 + r.randrange(1, 24)
            if h < len(d): d[h] ^= 1 << r.randrange(8)
    else:
        return flips(d)
    return bytes(d)
def idx_lines(d):
    lines = d.decode('latin1').split('\n')
    for _ in range(r.randint(1, 3)):
        i = r.randrange(len(lines)); l = lines[i]
        c = r.randrange(8)
        if c == 0: lines[i] = ''
        elif c == 1: lines[i] = re.sub(r'\d+', lambda m: r.choice(['0', '-1', '99999999999', '4294967295', '2147483648', str(r.randrange(1 << 20))]), l)
        elif c == 2: lines[i] = re.sub(r'[0-9a-f]{9}', lambda m: '%09x' % r.choice([0, 0xfffffffff, r.randrange(1 << 36), len(d) + 1]), l)
        elif c == 3: lines.insert(i, r.choice(['size: 0x0', 'size: 100000x100000', 'size: -5x7', 'palette:', 'palette: zz', 'delay: -99:00:00:000', 'custom colors: ON, tridx: 1111, colors: 000000, ffffff, 123456, 654321', 'id: xx, index: 999', 'timestamp: 99:99:99:999, filepos: ffffffffff', 'timestamp: 00:00:01:000, filepos: 000000000', 'forced subs: ON', 'org: 999999, -999999', 'scale: 0%, 0%', 'alpha: 0%']))
        elif c == 4: lines[i] = l * r.randint(2, 300)
        elif c == 5: lines[i] = l[:r.randrange(len(l) + 1)]
        elif c == 6: lines[i:i] = [lines[r.randrange(len(lines))]] * r.randint(1, 2000)
        else: lines[i] = ''.join(chr(r.randrange(256)) if r.random() < 0.2 else ch for ch in l)
    return '\n'.join(lines).encode('latin1')

kinds = [('flip', flips), ('run', run), ('trunc', trunc), ('head', header)]
if packets: kinds += [('subpkt', sub_payload), ('subpkt', sub_payload)]
if ext in ('.mp4', '.vob', '.mts'): kinds += [('colour', colr), ('colour', colr)]
if ext == '.idx': kinds = [('idxline', idx_lines)] * 3 + [('flip', flips), ('trunc', trunc)]
os.makedirs(outdir, exist_ok=True)
for i in range(n):
    name, fn = kinds[i % len(kinds)]
    out = fn(data)
    open(os.path.join(outdir, '%s.%s.%04d%s' % (stem, name, i, ext)), 'wb').write(out)
