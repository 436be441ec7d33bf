"""Measures orvtextdb.read against pandas.read_csv(engine="c") of the same table written as CSV,
with the dtypes given to both, in interleaved runs; and the Dask reader on 4 worker processes
against 1 on a large generated file. Not a test: run it by hand and write down what it prints.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/bench_read.py [--rows N] [--dask-mib M]
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np
import pandas as pd

import orvtextdb

SCHEMA = """DB, ",", ";", 1
TYPE, ITEM, *
FIELD, Id, int
FIELD, Label, string, 24
FIELD, Weight, double
FIELD, Count, int
"""


def block(rows, seed=1):
    rng = np.random.default_rng(seed)
    ids = rng.integers(-10**9, 10**9, rows)
    weights = np.round(rng.random(rows) * 1e4, 3)
    counts = rng.integers(0, 1000, rows)
    labels = ["label-%d" % n for n in rng.integers(0, 10**6, rows)]
    return pd.DataFrame({"Id": ids.astype(np.int32), "Label": labels, "Weight": weights,
                         "Count": counts.astype(np.int32)})


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def bench_pandas(folder, rows, runs):
    schema = os.path.join(folder, "items.schema")
    with open(schema, "w") as f:
        f.write(SCHEMA)
    frame = block(rows)
    data = os.path.join(folder, "items.txt")
    orvtextdb.write({"ITEM": frame}, data, schema)
    csv = os.path.join(folder, "items.csv")
    frame.to_csv(csv, index=False)
    dtypes = {"Id": "int32", "Label": object, "Weight": "float64", "Count": "int32"}
    ours, serial, theirs = [], [], []
    for _ in range(runs):  # interleaved, so that all see the same state of the machine
        ours.append(timed(lambda: orvtextdb.read(data, schema)))
        serial.append(timed(lambda: orvtextdb.read(data, schema, jobs=1)))
        theirs.append(timed(lambda: pd.read_csv(csv, engine="c", dtype=dtypes)))
    a, b, c = statistics.median(ours), statistics.median(theirs), statistics.median(serial)
    print("rows %d: record file %.1f MB, CSV %.1f MB" % (rows, os.path.getsize(data) / 1e6, os.path.getsize(csv) / 1e6))
    print("orvtextdb.read   median %.3f s  (runs: %s)" % (a, " ".join("%.3f" % t for t in ours)))
    print("orvtextdb jobs=1 median %.3f s  (runs: %s)" % (c, " ".join("%.3f" % t for t in serial)))
    print("pandas.read_csv  median %.3f s  (runs: %s)" % (b, " ".join("%.3f" % t for t in theirs)))
    print("ratio orvtextdb / read_csv: %.2f (jobs=1: %.2f)" % (a / b, c / b))


def bench_dask(folder, mib, runs):
    import distributed

    import orvtextdb.dask

    schema = os.path.join(folder, "items.schema")
    data = os.path.join(folder, "big.txt")
    piece = os.path.join(folder, "piece.txt")
    orvtextdb.write({"ITEM": block(200000, seed=2)}, piece, schema)
    with open(piece, "rb") as f:
        chunk = f.read()
    with open(data, "wb") as f:
        while f.tell() < mib << 20:
            f.write(chunk)
    print("dask: file %.2f GiB" % (os.path.getsize(data) / 2**30))
    results = {}
    for workers in (1, 4):
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=40)
        with distributed.Client(cluster):
            times = []
            for run in range(runs):
                # A new time of change makes new tasks: no run is served results of the one before.
                os.utime(data, ns=(run + 1, (workers * 100 + run + 1) * 10**9))
                frame = orvtextdb.dask.read(data, schema, "ITEM", blocksize="64MiB")
                # The rows are counted on the workers: the timing is the reading, not the shipping.
                times.append(timed(lambda: frame.map_partitions(len).compute().sum()))
        cluster.close()
        results[workers] = statistics.median(times)
        print("dask %d worker(s): median %.2f s (runs: %s)" % (workers, results[workers],
                                                             " ".join("%.2f" % t for t in times)))
    print("speed-up 4 workers / 1: %.2f" % (results[1] / results[4]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2000000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dask-mib", type=int, default=1024)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        bench_pandas(folder, args.rows, args.runs)
        if args.dask_mib:
            bench_dask(folder, args.dask_mib, max(1, args.runs // 2))


if __name__ == "__main__":
    main()
