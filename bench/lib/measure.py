"""Alternating timings: measure.py [--inner] NAME GOAL RUNS -- OURS... -- PEER...

With --inner both commands report their own time as "seconds=<x>" (used when both sides are our
drivers and the work timed excludes their set-up).

Runs both commands RUNS times, alternating (after one warm-up each), prints each side's median and
the ratio ours/peer (or peer/ours when GOAL starts with '>'), and finally
"NAME ratio=<x> goal=<GOAL>". Lines of OURS' output that contain "bytes_per_entry=" are kept and
the median of that figure is printed too."""
import re, statistics, subprocess, sys, time

args = sys.argv[1:]
inner = args[0] == "--inner"
if inner:
    args = args[1:]
name, goal, runs = args[0], args[1], int(args[2])
rest = args[3:]
split = rest.index("--", 1)
ours, peer = rest[1:split], rest[split + 1:]

def run(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    took, text = time.perf_counter() - start, out.decode(errors="replace")
    m = re.search(r"seconds=([0-9.]+)", text)
    if inner and m:
        took = float(m.group(1))
    return took, text

run(ours); run(peer)
t_ours, t_peer, per_entry = [], [], []
for _ in range(runs):
    t, out = run(ours)
    t_ours.append(t)
    m = re.search(r"bytes_per_entry=([0-9.]+)", out)
    if m:
        per_entry.append(float(m.group(1)))
    t_peer.append(run(peer)[0])
mo, mp = statistics.median(t_ours), statistics.median(t_peer)
print("ours   median %.3f s  %s" % (mo, " ".join("%.3f" % t for t in t_ours)))
print("peer   median %.3f s  %s" % (mp, " ".join("%.3f" % t for t in t_peer)))
if per_entry:
    print("peak memory per entry: %.0f bytes (goal < 300)" % statistics.median(per_entry))
ratio = mp / mo if goal.startswith(">") else mo / mp
print("%s ratio=%.2f goal%s" % (name, ratio, goal))
