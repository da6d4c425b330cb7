#!/usr/bin/env python3
# subtitle_packets.py FILE OUT.json: [offset, size] of each subtitle packet's bytes in FILE, as
# ffprobe gives them, found by their first bytes (only the first 160 bytes of one split up).
import json, subprocess, sys
f, out = sys.argv[1], sys.argv[2]
p = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 's', '-show_packets', '-show_data', '-of', 'json', f],
                   capture_output=True, text=True)
data = open(f, 'rb').read()
res = []
for pk in json.loads(p.stdout or '{}').get('packets', []):
    hexd = ''.join(line[10:50].replace(' ', '') for line in pk.get('data', '').strip().split('\n'))
    b = bytes.fromhex(hexd)
    size = int(pk['size']); pos = int(pk.get('pos', 0) or 0)
    key = b[:min(12, len(b))]
    at = data.find(key, max(0, pos - 64))
    if at >= 0:
        whole = data[at:at + size] == b
        res.append([at, size if whole else min(size, 160)])
json.dump(res, open(out, 'w'))
print(f, len(res))
