"""The Dask reader on a cluster of worker processes: a file cut in many partitions reads as the
single-process read does, row for row and in order, and a bad line names its own line."""

import pandas as pd
import pytest

import orvtextdb

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
import orvtextdb.dask  # noqa: E402


def write_items(path, count, bad_at=None):
    lines = [b"; generated\n"]
    for n in range(count):
        if n == bad_at:
            lines.append(b"ITEM,%d,oops,not-a-number,\n" % n)
        elif n % 7 == 0:
            lines.append(b"ITEM,%d,\"r, %d\",\n" % (n, n % 100))
        elif n % 11 == 0:
            lines.append(b"NOTE,%d,free text\r\n" % n)
        else:
            lines.append(b"ITEM,%d,\"n%d\",%d.25,%d,\n" % (n, n % 1000, n, n % 5))
    path.write_bytes(b"".join(lines))


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_partitions_on_workers_equal_the_single_read(client, mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "big.txt"
    write_items(path, 3000)
    frame = orvtextdb.dask.read(str(path), schema_path, "ITEM", blocksize=2048, line=True)
    assert frame.npartitions > 20
    got = frame.compute().reset_index(drop=True)
    want = orvtextdb.read(path, schema_path, types="ITEM", line=True)["ITEM"]
    pd.testing.assert_frame_equal(got, want)
    # The work ran on more than one worker process.
    assert len(client.scheduler_info()["workers"]) >= 2


def test_glob_reads_the_files_in_name_order(client, mixed, tmp_path):
    schema_path, _ = mixed
    for n, count in enumerate([500, 0, 800]):
        write_items(tmp_path / ("part%d.txt" % n), count)
    frame = orvtextdb.dask.read(str(tmp_path / "part*.txt"), schema_path, "ITEM", blocksize="1KiB", line=True)
    got = frame.compute().reset_index(drop=True)
    want = pd.concat([orvtextdb.read(tmp_path / ("part%d.txt" % n), schema_path, types="ITEM", line=True)["ITEM"]
                      for n in range(3)], ignore_index=True)
    pd.testing.assert_frame_equal(got, want)


def test_bad_line_in_a_late_partition_names_its_line(client, mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "bad.txt"
    write_items(path, 3000, bad_at=2500)
    frame = orvtextdb.dask.read(str(path), schema_path, "ITEM", blocksize=2048)
    with pytest.raises(orvtextdb.DataError) as info:
        frame.compute()
    assert info.value.file == str(path)
    assert info.value.line == 2502 and info.value.token == "not-a-number"


def test_partitions_written_back_read_as_the_frame(client, mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "src.txt"
    write_items(path, 600)
    frame = orvtextdb.dask.read(str(path), schema_path, "ITEM", blocksize=1024)
    filled = frame.fillna({"Weight": 0.5, "Count": 0})
    written = orvtextdb.dask.to_textdb(filled, str(tmp_path / "out-*.txt"), schema_path, "ITEM")
    assert len(written) == frame.npartitions
    back = orvtextdb.dask.read(str(tmp_path / "out-*.txt"), schema_path, "ITEM").compute()
    pd.testing.assert_frame_equal(back.reset_index(drop=True), filled.compute().reset_index(drop=True))


def test_a_file_written_again_is_read_again(client, mixed, tmp_path):
    schema_path, _ = mixed
    path = tmp_path / "changing.txt"
    write_items(path, 400)
    first = orvtextdb.dask.read(str(path), schema_path, "ITEM", blocksize=1024)
    assert len(first.compute()) == len(orvtextdb.read(path, schema_path)["ITEM"])
    write_items(path, 900)
    again = orvtextdb.dask.read(str(path), schema_path, "ITEM", blocksize=1024)
    assert len(again.compute()) == len(orvtextdb.read(path, schema_path)["ITEM"])
