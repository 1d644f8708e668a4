"""Test tree of the archive benchmarks: zipdata.py ROOT SCALE [text]

SCALE "full" or "quick" (a tenth). The default tree: 20,000 small text files (about 100 MB), 12
compressible logs of 42 MB and 40 incompressible files of 10 MB. "text": the same small files,
one log of 200 MB and 7 of 42 MB, nothing incompressible (about 600 MB)."""
import os, random, sys
root, scale = sys.argv[1], sys.argv[2]
text_only = len(sys.argv) > 3 and sys.argv[3] == "text"
k = 1 if scale == "full" else 10          # the quick tree is a tenth of the full one
rnd = random.Random(20261212)
words = ("backup archive volume storage schedule task error warning copy folder file network "
         "disk space check started finished skipped changed user password server share report").split()

def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(4, 14))).capitalize() + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()

# Small text files: 20,000 of 1..9 KB in 200 folders (about 100 MB).
for f in range(200 // k):
    d = os.path.join(root, "docs", "d%03d" % f)
    os.makedirs(d)
    for i in range(100):
        with open(os.path.join(d, "note%03d.txt" % i), "wb") as fh:
            fh.write(text(rnd.randint(1024, 9 * 1024)))

# Large logs, compressible like real logs: 12 of 42 MB (about 500 MB), or one of 200 MB and 7 of
# 42 MB.
log_sizes = [200] + [42] * 7 if text_only else [42] * 12
levels = ["INFO"] * 8 + ["DEBUG"] * 4 + ["WARN", "ERROR"]
os.makedirs(os.path.join(root, "logs"))
for f, megabytes in enumerate(log_sizes):
    size, n, t = megabytes * 1024 * 1024 // k, 0, 1700000000.0
    with open(os.path.join(root, "logs", "service%02d.log" % f), "wb") as fh:
        chunk = []
        while n < size:
            t += rnd.random() * 0.05
            line = "%.3f %s [worker-%d] req=%08x path=/api/v1/%s/%d status=%d bytes=%d ms=%d %s\n" % (
                t, rnd.choice(levels), rnd.randint(1, 16), rnd.getrandbits(32), rnd.choice(words),
                rnd.randint(1, 99999), rnd.choice((200, 200, 200, 204, 304, 404, 500)),
                rnd.randint(0, 65535), rnd.randint(0, 900), rnd.choice(words))
            chunk.append(line)
            n += len(line)
            if len(chunk) >= 4096:
                fh.write("".join(chunk).encode())
                chunk = []
        fh.write("".join(chunk).encode())

if text_only:
    sys.exit(0)

# Incompressible data: 40 files of 10 MB (about 400 MB), like photos and packed files.
os.makedirs(os.path.join(root, "media"))
for f in range(40):
    with open(os.path.join(root, "media", "img%02d.jpg" % f), "wb") as fh:
        fh.write(rnd.randbytes(10 * 1024 * 1024 // k))
