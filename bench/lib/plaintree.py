"""Generates a tree of mixed file sizes: plaintree.py ROOT FILES TOTAL_BYTES (skips when present).

FILES files in folders of 50 below 20 top folders; sizes spread evenly on a log scale from 256 bytes
to 400 KB, scaled so that they add up to TOTAL_BYTES; incompressible data; fixed seed."""
import math, os, random, sys

root, files, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
marker = os.path.join(root, ".complete-%d-%d" % (files, total))
if os.path.exists(marker):
    sys.exit(0)
rng = random.Random(20000)
sizes = [math.exp(rng.uniform(math.log(256), math.log(400 * 1024))) for _ in range(files)]
scale = total / sum(sizes)
block = rng.randbytes(16 << 20)
for i, size in enumerate(sizes):
    size = int(size * scale)
    folder = os.path.join(root, "tree", "top%02d" % (i // 50 % 20), "f%04d" % (i // 50))
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(0, len(block) - size) if size < len(block) else 0
    with open(os.path.join(folder, "file%05d.bin" % i), "wb") as out:
        out.write(block[start:start + size])
open(marker, "w").close()
