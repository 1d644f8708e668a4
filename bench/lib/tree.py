"""Generates a tree of small files: tree.py ROOT FOLDERS FILES_PER_FOLDER (skips when present)."""
import os, sys

root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
marker = os.path.join(root, ".complete-%d-%d" % (folders, per))
if os.path.exists(marker):
    sys.exit(0)
top = max(1, int(folders ** 0.5))
made = 0
for t in range(top):
    for s in range((folders + top - 1) // top):
        if made == folders:
            break
        d = os.path.join(root, "d%03d" % t, "sub%05d" % made)
        os.makedirs(d, exist_ok=True)
        for f in range(per):
            with open(os.path.join(d, "file%02d.dat" % f), "wb") as out:
                out.write(b"x" * ((made * 7 + f * 13) % 200))
        made += 1
open(marker, "w").close()
