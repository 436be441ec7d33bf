#!/usr/bin/env python3
"""Writes the 1 GiB file of the parallel check's figures (docs/performance.md): a version line,
then a seeded 16 MiB block of VALVE and PUMP lines of examples/textdb/plant.schema with a
comment every 50 lines, 64 times. Usage: make_check_file.py OUT"""
import random, sys
random.seed(7)
out = []
size = 0
n = 0
while size < 16 << 20:
    n += 1
    if n % 50 == 0:
        line = "; comment %d\n" % n
    elif n % 5000 == 0:
        line = "VALVE,%d,\"bad\",2.5O,1,\n" % n
    elif random.random() < 0.6:
        line = "VALVE,%d,\"%s\",%.12g,%d,\n" % (random.randrange(1, 10**6), "V-" + str(random.randrange(10**5)), random.uniform(0.1, 40), random.randrange(2))
    else:
        line = "PUMP,\"P-%d\",%.12g,%d,\n" % (random.randrange(10**4), random.uniform(0, 500), random.randrange(1, 10**6))
    out.append(line)
    size += len(line)
block = "".join(out).encode()
with open(sys.argv[1], "wb") as f:
    f.write(b";V2\n")
    for _ in range(64):
        f.write(block)
