"""korvex_scale on disk and on a Dask cluster: to_parquet, read_parquet, to_dask and the command line.

The cluster is a distributed.LocalCluster of two single-threaded worker processes started
here. These tests need the "scale" extra (installed by scripts/setup.sh with the test extra).
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import SANITIZER

# pyarrow is not built with ThreadSanitizer, and its bundled jemalloc takes more locks in
# its fork handler than the sanitizer's deadlock detector can hold (a CHECK failure that
# ends the process at the first subprocess started after pyarrow is loaded), besides
# races the sanitizer reports inside pyarrow's own thread pools. The native code these
# tests reach runs under ThreadSanitizer in the other test files; here under the address
# sanitizer and in the normal build.
pytestmark = pytest.mark.skipif(SANITIZER == "thread", reason="pyarrow cannot run under ThreadSanitizer")

korvex_scale = pytest.importorskip("korvex_scale")
distributed = pytest.importorskip("distributed", reason='needs the extra: pip install "korvex[scale]"')
pytest.importorskip("pyarrow", reason='needs the extra: pip install "korvex[scale]"')
pytest.importorskip("dask.dataframe", reason='needs the extra: pip install "korvex[scale]"')

REPO = Path(__file__).resolve().parent.parent
SEEDS = {"seed1": 12345678901234567890, "seed2": 987654321}

rng = np.random.default_rng(2024)
# Enough nodes for three row blocks of the skip method; some 40,000-160,000 edges a graph.
N = 2600
XYZ = rng.random((N, 3)) * 10.0
DEPTHS = rng.integers(0, 4, N).astype(np.float64)
MTYPES = rng.integers(0, 3, N).astype(np.uint8)
MODELS = [
    ("ER", (0.02,)),
    ("SBM", ([[0.04, 0.01, 0.0], [0.02, 0.06, 0.004], [0.0, 0.03, 0.05]], MTYPES)),
    ("DD2", (0.9, 1.2, XYZ)),
    ("DD3", (0.8, 1.0, 0.5, 1.4, XYZ, DEPTHS)),
    ("DD2_block_pre", ([(0.9, 1.0), (0.4, 1.5), (1.0, 2.0)], MTYPES, XYZ)),
    ("DD2_block", ([[(0.9, 1.0), (0.3, 0.8), (0.0, 1.0)], [(0.5, 1.0), (0.9, 1.5), (0.2, 0.6)],
                    [(0.1, 0.7), (0.6, 1.2), (1.0, 1.3)]], MTYPES, XYZ)),
]
INPUTS = dict(MODELS)


def supported_methods():
    """The methods this build of korvex_scale samples (the skip method may be missing)."""
    methods = []
    for method in ("exact", "skip"):
        try:
            korvex_scale.ER(10, 0.5, shard=(0, 0), method=method, seed1=1, seed2=2)
        except ValueError:
            continue
        methods.append(method)
    return methods


METHODS = supported_methods()
# workers for the exact method: more parts than the cluster's processes, in uneven files.
WORKERS = {"exact": 7, "skip": None}


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0", silence_logs=40)
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def single_call(model, method, **extra):
    return getattr(korvex_scale, model)(N, *INPUTS[model], workers=WORKERS[method], method=method,
                                        **SEEDS, **extra)


def write(folder, model, method, **extra):
    return korvex_scale.to_parquet(folder, model, N, *INPUTS[model], workers=WORKERS[method],
                                   method=method, **SEEDS, **extra)


def assert_same_edges(graph, expected):
    assert len(graph) == len(expected) > 0
    np.testing.assert_array_equal(graph.row, expected.row)
    np.testing.assert_array_equal(graph.col, expected.col)


def folder_state(folder):
    """Every file's name, size and modification time: what a refused call must not change."""
    return {p.name: (p.stat().st_size, p.stat().st_mtime_ns, p.read_bytes() if p.suffix == ".json" else None)
            for p in sorted(Path(folder).iterdir())}


def edge_files(folder):
    return sorted(p.name for p in Path(folder).glob("*.parquet"))


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("model", [name for name, _ in MODELS])
@pytest.mark.parametrize("where", ["local", "cluster"])
def test_the_folder_holds_the_single_calls_edges(tmp_path, request, where, model, method):
    expected = single_call(model, method)
    extra = {"client": request.getfixturevalue("client")} if where == "cluster" else {"threads": 2}
    manifest = write(tmp_path / "g", model, method, parts_per_file=2, **extra)

    assert manifest["complete"] and manifest["edges"] == len(expected)
    assert (manifest["model"], manifest["n"], manifest["method"], manifest["seed1"], manifest["seed2"]) == (
        model, N, method, SEEDS["seed1"], SEEDS["seed2"])
    assert manifest["workers"] == expected.workers and manifest["parts"] == expected.parts
    assert json.loads((tmp_path / "g" / "manifest.json").read_text()) == manifest
    # Files of two parts each in part order, the last one shorter.
    assert expected.parts > 2
    assert [f["parts"] for f in manifest["files"]] == [
        [first, min(first + 2, expected.parts)] for first in range(0, expected.parts, 2)]
    assert edge_files(tmp_path / "g") == [f["name"] for f in manifest["files"]]

    graph = korvex_scale.read_parquet(tmp_path / "g")
    assert_same_edges(graph, expected)
    assert (graph.n, graph.workers, graph.seed1, graph.seed2, graph.method, graph.parts, graph.shard) == (
        N, expected.workers, expected.seed1, expected.seed2, method, expected.parts, (0, expected.parts))
    frame = korvex_scale.to_dask(tmp_path / "g")
    assert frame.npartitions == len(manifest["files"])
    edges = frame.compute()
    assert list(edges.columns) == ["row", "col"] and str(edges["row"].dtype) == "int32"
    np.testing.assert_array_equal(edges["row"].to_numpy(), expected.row)
    np.testing.assert_array_equal(edges["col"].to_numpy(), expected.col)

    # The inputs beside the manifest reproduce the graph.
    with np.load(tmp_path / "g" / "inputs.npz") as stored:
        names = [entry["name"] for entry in manifest["inputs"]]
        again = getattr(korvex_scale, model)(N, *(stored[name] for name in names),
                                             workers=WORKERS[method], method=method, **SEEDS)
    assert_same_edges(again, expected)


def test_the_default_layout_gives_a_cluster_four_files_per_thread_and_each_local_file_all_threads(
        tmp_path, client):
    # The cluster has 2 threads: at least 8 files, and a part per file where there are fewer parts.
    few = korvex_scale.to_parquet(tmp_path / "a", "ER", N, 0.02, workers=7, client=client, **SEEDS)
    assert [f["parts"] for f in few["files"]] == [[k, k + 1] for k in range(7)]
    many = korvex_scale.to_parquet(tmp_path / "b", "ER", N, 0.02, workers=43, client=client, **SEEDS)
    assert [f["parts"] for f in many["files"]] == [[k, min(k + 5, 43)] for k in range(0, 43, 5)]
    local = korvex_scale.to_parquet(tmp_path / "c", "ER", N, 0.02, workers=7, threads=3, **SEEDS)
    assert [f["parts"] for f in local["files"]] == [[0, 3], [3, 6], [6, 7]]
    # Without workers, a cluster gets one stream per thread of its workers.
    assert korvex_scale.to_parquet(tmp_path / "d", "ER", N, 0.02, client=client, **SEEDS)["workers"] == 2


@pytest.mark.parametrize("where", ["local", "cluster"])
@pytest.mark.parametrize("damage", ["delete", "truncate", "flip a byte", "stray temporary file"])
def test_resume_rewrites_only_the_damaged_file(tmp_path, request, where, damage):
    extra = {"client": request.getfixturevalue("client")} if where == "cluster" else {"threads": 2}
    folder = tmp_path / "g"
    write(folder, "DD2", "exact", parts_per_file=2, **extra)
    target = folder / edge_files(folder)[1]
    if damage == "delete":
        target.unlink()
    elif damage == "truncate":
        target.write_bytes(target.read_bytes()[:-100])
    elif damage == "flip a byte":
        data = bytearray(target.read_bytes())
        data[len(data) // 2] ^= 0x40
        target.write_bytes(bytes(data))
    else:
        (folder / ".tmp-0123-part-000001.parquet").write_bytes(b"half a file")
    before = folder_state(folder)
    time.sleep(0.01)

    manifest = write(folder, "DD2", "exact", **extra)  # parts_per_file: the folder's

    after = folder_state(folder)
    rewritten = {name for name in after if name != "manifest.json" and after[name] != before.get(name)}
    assert rewritten == (set() if damage == "stray temporary file" else {target.name})
    assert not any(name.startswith(".tmp") for name in after)
    assert manifest["complete"]
    assert_same_edges(korvex_scale.read_parquet(folder), single_call("DD2", "exact"))


def test_the_same_call_on_a_complete_folder_writes_nothing(tmp_path):
    first = write(tmp_path / "g", "DD3", "exact", threads=2)
    before = folder_state(tmp_path / "g")
    # Seeds, workers and the layout left out: the folder's.
    again = korvex_scale.to_parquet(tmp_path / "g", "DD3", N, *INPUTS["DD3"], threads=2)
    assert again == first
    assert folder_state(tmp_path / "g") == before


def test_resume_after_an_interruption_keeps_the_files_written(tmp_path):
    folder = tmp_path / "g"

    def stop_after_two(done, total):
        if done >= 2:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        write(folder, "SBM", "exact", threads=1, parts_per_file=1, progress=stop_after_two)
    interrupted = json.loads((folder / "manifest.json").read_text())
    assert not interrupted["complete"] and len(interrupted["files"]) == 2
    assert edge_files(folder) == [f["name"] for f in interrupted["files"]]
    kept = folder_state(folder)

    calls = []
    write(folder, "SBM", "exact", threads=1, progress=lambda done, total: calls.append((done, total)))
    assert calls[0] == (2, 7) and calls[-1] == (7, 7)
    after = folder_state(folder)
    assert all(after[name] == kept[name] for name in edge_files(folder)[:2])
    assert_same_edges(korvex_scale.read_parquet(folder), single_call("SBM", "exact"))


def test_a_worker_process_killed_mid_run_is_retried_with_the_same_edges(tmp_path, client):
    # Tasks of about 0.3 s each, so that a kill finds one running.
    n, workers = 40000, 24
    xyz = np.random.default_rng(5).random((n, 3)) * 10.0
    expected = korvex_scale.DD2(n, 0.9, 2.0, xyz, workers=workers, **SEEDS)
    pids = client.run(os.getpid)
    outcome = {}

    def run():
        try:
            outcome["manifest"] = korvex_scale.to_parquet(tmp_path / "g", "DD2", n, 0.9, 2.0, xyz,
                                                          workers=workers, client=client, **SEEDS)
        except BaseException as error:  # reported by the assertion below
            outcome["error"] = error

    writer = threading.Thread(target=run)
    writer.start()
    victim = None
    deadline = time.monotonic() + 60
    while victim is None and time.monotonic() < deadline and writer.is_alive():
        busy = [address for address, keys in client.processing().items() if keys]
        if busy and edge_files(tmp_path / "g"):  # a file is complete, another one running
            victim = busy[0]
        else:
            time.sleep(0.005)
    assert victim is not None, "the run ended before a worker could be killed"
    os.kill(pids[victim], signal.SIGKILL)
    writer.join(120)
    assert not writer.is_alive() and "error" not in outcome, outcome.get("error")
    # Three parts a file: four files per thread of the cluster.
    assert outcome["manifest"]["complete"]
    assert [f["parts"] for f in outcome["manifest"]["files"]] == [[k, k + 3] for k in range(0, workers, 3)]
    # The nanny started a new process in the killed one's place.
    client.wait_for_workers(2, timeout=60)
    assert pids[victim] not in client.run(os.getpid).values()
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"), expected)
    assert not any(p.name.startswith(".tmp") for p in (tmp_path / "g").iterdir())


FULL_DISK_CHILD = textwrap.dedent("""
    import json, resource, sys
    import numpy as np
    import korvex_scale
    limit = int(sys.argv[2])
    if limit:
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    xyz = np.load(sys.argv[3])
    try:
        korvex_scale.to_parquet(sys.argv[1], "DD2", len(xyz), 0.9, 0.2, xyz, workers=6, threads=1,
                                seed1=1, seed2=2)
    except OSError as error:
        print(json.dumps({"type": type(error).__name__, "errno": error.errno, "message": str(error)}))
    else:
        print(json.dumps(None))
""")


def tmpfs(path, size):
    path.mkdir()
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here ({result.stderr.strip()}); the RLIMIT_FSIZE case covers a full disk")


@pytest.mark.parametrize("disk", ["RLIMIT_FSIZE", "small tmpfs"])
def test_a_full_disk_raises_oserror_and_leaves_the_folder_as_it_was(tmp_path, disk):
    xyz = np.random.default_rng(9).random((3000, 3)) * 8.0
    np.save(tmp_path / "xyz.npy", xyz)
    mount = tmp_path / "disk"
    if disk == "small tmpfs":
        tmpfs(mount, "64m")
    else:
        mount.mkdir()
    folder = mount / "g"
    try:
        # An interrupted run leaves two complete files.
        def stop_after_two(done, total):
            if done >= 2:
                raise KeyboardInterrupt

        with pytest.raises(KeyboardInterrupt):
            korvex_scale.to_parquet(folder, "DD2", len(xyz), 0.9, 0.2, xyz, workers=6, threads=1,
                                    seed1=1, seed2=2, parts_per_file=1, progress=stop_after_two)
        sizes = [p.stat().st_size for p in folder.glob("*.parquet")]
        limit = 0
        if disk == "small tmpfs":  # fill the disk up to less than one more file
            free = os.statvfs(mount).f_bavail * os.statvfs(mount).f_frsize
            (mount / "filler").write_bytes(b"\0" * (free - min(sizes) // 2))
        else:
            limit = min(sizes) // 2
        before = folder_state(folder)

        child = subprocess.run([sys.executable, "-c", FULL_DISK_CHILD, str(folder), str(limit),
                                str(tmp_path / "xyz.npy")], capture_output=True, text=True, timeout=300,
                               cwd=tmp_path)
        assert child.returncode == 0, child.stderr
        error = json.loads(child.stdout)
        assert error is not None and error["type"] == "OSError"
        assert error["errno"] in (27, 28)  # EFBIG, ENOSPC
        assert "part-000002.parquet" in error["message"] and "parts 2" in error["message"]
        assert folder_state(folder) == before  # no file renamed as complete, the manifest unchanged
    finally:
        if disk == "small tmpfs":
            subprocess.run(["umount", str(mount)], check=True)


# Calls that describe another graph than the one in the folder: each is refused, naming the difference.
OTHER_GRAPHS = [
    ("seed1", dict(seed1=1), "seed1"),
    ("seed2", dict(seed2=1), "seed2"),
    ("an input", dict(inputs=(0.9, 1.21, XYZ)), "input b"),
    ("positions", dict(inputs=(0.9, 1.2, XYZ + 1e-9)), "input xyz"),
    ("n", dict(n=N - 1), "n is"),
    ("workers", dict(workers=8), "workers"),
    ("layout", dict(parts_per_file=3), "parts_per_file"),
    ("model", dict(model="ER", inputs=(0.02,)), "model"),
]
if "skip" in METHODS:
    OTHER_GRAPHS.append(("method", dict(method="skip", workers=None), "method"))


@pytest.mark.parametrize("label, change, named", OTHER_GRAPHS, ids=[case[0] for case in OTHER_GRAPHS])
def test_a_call_for_another_graph_is_refused_and_changes_nothing(tmp_path, label, change, named):
    folder = tmp_path / "g"
    write(folder, "DD2", "exact", threads=2, parts_per_file=2)
    before = folder_state(folder)
    arguments = dict(model="DD2", n=N, inputs=INPUTS["DD2"], workers=7, threads=2, **SEEDS)
    arguments.update(change)
    model, n, inputs = arguments.pop("model"), arguments.pop("n"), arguments.pop("inputs")
    with pytest.raises(ValueError, match=f"holds another graph: .*{named}"):
        korvex_scale.to_parquet(folder, model, n, *inputs, **arguments)
    assert folder_state(folder) == before


def test_the_same_graph_from_other_but_equal_inputs_resumes(tmp_path):
    folder = tmp_path / "g"
    write(folder, "DD2_block", "exact", threads=2)
    before = folder_state(folder)
    pathways, mtypes, xyz = INPUTS["DD2_block"]
    # Lists instead of arrays, float32-exact values, inputs longer than n: the same graph.
    longer = np.vstack([xyz, np.zeros((5, 3))])
    korvex_scale.to_parquet(folder, "DD2_block", N, np.array(pathways), list(mtypes.astype(int)) + [0, 1],
                            longer.tolist(), workers=7, threads=2, **SEEDS)
    assert folder_state(folder) == before


def test_a_folder_with_other_files_is_refused(tmp_path):
    (tmp_path / "notes.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="holds no graph"):
        write(tmp_path, "ER", "exact")
    assert [p.name for p in tmp_path.iterdir()] == ["notes.txt"]


@pytest.mark.parametrize("model, inputs, error, match", [
    ("BA", (0.1,), ValueError, "model must be"),
    ("_api", (0.1,), ValueError, "model must be"),
    ("ER", (), TypeError, "takes n and 1 inputs"),
    ("ER", ("high",), TypeError, "incompatible function arguments"),
    ("DD2", (0.9, 0.5, XYZ[:10]), ValueError, "xyz has 10 positions"),
])
def test_bad_arguments_are_refused_before_anything_is_written(tmp_path, model, inputs, error, match):
    with pytest.raises(error, match=match):
        korvex_scale.to_parquet(tmp_path / "g", model, N, *inputs, seed1=1, seed2=2)
    assert not (tmp_path / "g").exists()


@pytest.mark.parametrize("keyword, value, error", [
    ("parts_per_file", 0, ValueError), ("parts_per_file", 1.5, TypeError),
    ("workers", 0, ValueError), ("threads", 0, ValueError), ("method", "fast", ValueError),
])
def test_bad_keywords_are_refused(tmp_path, keyword, value, error):
    with pytest.raises(error, match=keyword):
        korvex_scale.to_parquet(tmp_path / "g", "ER", N, 0.1, **{keyword: value})
    assert not (tmp_path / "g").exists()


@pytest.mark.parametrize("damage, error, match", [
    ("delete", FileNotFoundError, "part-000001.parquet: the file of parts 2..3 is missing"),
    ("truncate", ValueError, "part-000001.parquet: the file of parts 2..3 is corrupt"),
    ("unlist", FileNotFoundError, "part-000001.parquet: the file of parts 2..3 is not recorded as complete"),
])
def test_reading_a_damaged_folder_names_the_file(tmp_path, damage, error, match):
    folder = tmp_path / "g"
    write(folder, "ER", "exact", threads=2, parts_per_file=2)
    target = folder / "part-000001.parquet"
    if damage == "delete":
        target.unlink()
    elif damage == "truncate":
        target.write_bytes(target.read_bytes()[:-1])
    else:
        manifest = json.loads((folder / "manifest.json").read_text())
        del manifest["files"][1]
        (folder / "manifest.json").write_text(json.dumps(manifest))
    with pytest.raises(error, match=match):
        korvex_scale.read_parquet(folder)
    with pytest.raises(error, match=match):
        korvex_scale.to_dask(folder).compute()


def test_reading_a_folder_without_a_graph(tmp_path):
    with pytest.raises(FileNotFoundError, match="no manifest.json"):
        korvex_scale.read_parquet(tmp_path)
    (tmp_path / "manifest.json").write_text("{}")
    with pytest.raises(ValueError, match="not a manifest"):
        korvex_scale.read_parquet(tmp_path)


def test_a_graph_without_edges(tmp_path):
    manifest = korvex_scale.to_parquet(tmp_path / "g", "ER", 50, 0.0, workers=3, threads=2, **SEEDS)
    assert manifest["edges"] == 0 and len(manifest["files"]) == 2
    graph = korvex_scale.read_parquet(tmp_path / "g")
    assert len(graph) == 0 and graph.row.dtype == np.int32 and graph.n == 50
    assert len(korvex_scale.to_dask(tmp_path / "g").compute()) == 0


def test_the_manifest_describes_the_inputs(tmp_path):
    manifest = write(tmp_path / "g", "DD3", "exact", threads=2)
    described = {entry["name"]: entry for entry in manifest["inputs"]}
    assert list(described) == ["a1", "b1", "a2", "b2", "xyz", "depths"]
    assert described["a1"]["value"] == 0.8 and described["xyz"]["shape"] == [N, 3]
    assert all(len(entry["hash"]) == 64 for entry in described.values())
    assert manifest["inputs_file"]["name"] == "inputs.npz"
    for entry in manifest["files"]:
        assert entry["bytes"] == (tmp_path / "g" / entry["name"]).stat().st_size
    assert manifest["version"] == korvex_scale.__version__


def run_cli(*arguments, cwd):
    # Run outside the source tree, whose korvex_scale folder has no native module.
    return subprocess.run([sys.executable, "-m", "korvex_scale", *map(str, arguments)], capture_output=True,
                          text=True, timeout=300, cwd=cwd)


def test_the_command_line_writes_and_resumes(tmp_path):
    np.save(tmp_path / "xyz.npy", XYZ)
    arguments = ["DD2", N, 0.9, 1.2, "--xyz", tmp_path / "xyz.npy", "--out", tmp_path / "g", "--workers", 7,
                 "--seed1", SEEDS["seed1"], "--seed2", SEEDS["seed2"], "--parts-per-file", 2]
    done = run_cli(*arguments, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    expected = single_call("DD2", "exact")
    assert done.stdout.startswith(f"korvex_scale: {tmp_path / 'g'} complete: {len(expected)} edges in 4 files")
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"), expected)
    (tmp_path / "g" / "part-000002.parquet").unlink()
    again = run_cli(*arguments[:8], "--no-progress", cwd=tmp_path)  # seeds, workers and layout from the folder
    assert again.returncode == 0 and again.stderr == "", again.stderr
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"), expected)


@pytest.mark.parametrize("arguments, status, message", [
    (["ER", 100, "--out", "{out}"], 2, "ER takes 1 scalar input(s) (p), 0 given"),
    (["ER", 100, 0.1, 0.2, "--out", "{out}"], 2, "ER takes 1 scalar input(s) (p), 2 given"),
    (["DD2", 100, 0.9, 0.5, "--out", "{out}"], 2, "DD2 needs --xyz FILE.npy"),
    (["DD2", 100, 0.9, 0.5, "--xyz", "{tmp}/missing.npy", "--out", "{out}"], 2, "not a readable .npy file"),
    (["ER", 100, 0.1, "--depths", "{tmp}/x.npy", "--out", "{out}"], 2, "ER takes no --depths"),
    (["ER", 100, 0.1, "--threads", 0, "--out", "{out}"], 2, "threads"),
    (["ER", 100, 0.1, "--out", "{tmp}/busy"], 2, "holds no graph"),
    (["ER", 100, 0.1, "--out", "{tmp}/other", "--seed1", 9], 2, "holds another graph: seed1"),
    (["XY", 100, 0.1, "--out", "{out}"], 2, "invalid choice: 'XY'"),
    (["ER", 100, 0.1], 2, "the following arguments are required: --out"),
])
def test_the_command_line_refuses_a_wrong_command(tmp_path, arguments, status, message):
    (tmp_path / "busy").mkdir()
    (tmp_path / "busy" / "notes.txt").write_text("mine")
    np.save(tmp_path / "x.npy", np.zeros(3))
    korvex_scale.to_parquet(tmp_path / "other", "ER", 100, 0.1, workers=2, seed1=1, seed2=2)
    done = run_cli(*(str(a).format(out=tmp_path / "g", tmp=tmp_path) for a in arguments), cwd=tmp_path)
    assert done.returncode == status
    assert message in done.stderr and done.stdout == ""
    assert not (tmp_path / "g").exists()


@pytest.mark.parametrize("sent, status, word", [(signal.SIGTERM, 143, "terminated"),
                                                (signal.SIGINT, 130, "interrupted")])
def test_the_command_line_stopped_by_a_signal_resumes(tmp_path, sent, status, word):
    n = 12000
    xyz = np.random.default_rng(3).random((n, 3)) * 10.0
    np.save(tmp_path / "xyz.npy", xyz)
    arguments = ["DD2", n, 0.9, 0.5, "--xyz", tmp_path / "xyz.npy", "--out", tmp_path / "g", "--workers", 60,
                 "--threads", 2, "--seed1", 5, "--seed2", 6, "--no-progress"]
    child = subprocess.Popen([sys.executable, "-m", "korvex_scale", *map(str, arguments)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    manifest = tmp_path / "g" / "manifest.json"
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and child.poll() is None and not edge_files(tmp_path / "g"):
        time.sleep(0.005)
    child.send_signal(sent)
    stdout, stderr = child.communicate(timeout=120)
    assert child.returncode == status, stderr
    assert f"korvex_scale: {word}; complete files are kept" in stderr
    assert not json.loads(manifest.read_text())["complete"]
    resumed = run_cli(*arguments, cwd=tmp_path)
    assert resumed.returncode == 0, resumed.stderr
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"),
                      korvex_scale.DD2(n, 0.9, 0.5, xyz, workers=60, seed1=5, seed2=6))


def test_the_command_line_on_a_cluster(tmp_path, client):
    done = run_cli("ER", N, 0.02, "--out", tmp_path / "g", "--workers", 5, "--seed1", 3, "--seed2", 4,
                   "--scheduler", client.scheduler.address, "--no-progress", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    manifest = json.loads((tmp_path / "g" / "manifest.json").read_text())
    assert len(manifest["files"]) == 5  # a file per part on a cluster
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"),
                      korvex_scale.ER(N, 0.02, workers=5, seed1=3, seed2=4))


BLOCKED_IMPORT = textwrap.dedent("""
    import sys
    class Blocker:
        def find_spec(self, name, path=None, target=None):
            if name.split(".")[0] in ("dask", "distributed", "pyarrow", "tqdm", "pandas"):
                raise ImportError(f"No module named {name!r}")
    sys.meta_path.insert(0, Blocker())
    import korvex_scale
    graph = korvex_scale.ER(50, 0.2, seed1=1, seed2=2)
    for call in (lambda: korvex_scale.to_parquet(sys.argv[1], "ER", 50, 0.2),
                 lambda: korvex_scale.read_parquet(sys.argv[1]), lambda: korvex_scale.to_dask(sys.argv[1])):
        try:
            call()
        except ImportError as error:
            print(error)
    import os
    print(os.path.exists(sys.argv[1]))
""")


def test_import_works_without_the_extra_until_a_function_needs_it(tmp_path):
    child = subprocess.run([sys.executable, "-c", BLOCKED_IMPORT, str(tmp_path / "g")], capture_output=True,
                           text=True, timeout=120, cwd=tmp_path)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 4 and lines[-1] == "False"
    assert all('pip install "korvex[scale]"' in line for line in lines[:3])
    cli = subprocess.run([sys.executable, "-c", BLOCKED_IMPORT.split("import korvex_scale")[0]
                          + "import runpy; sys.argv = ['korvex_scale', 'ER', '50', '0.1', '--out', sys.argv[1]];"
                          " runpy.run_module('korvex_scale', run_name='__main__')", str(tmp_path / "g")],
                         capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert cli.returncode == 3 and 'pip install "korvex[scale]"' in cli.stderr


def test_a_table_with_rows_of_unequal_length(tmp_path):
    # Rows longer than the types need are fine for SBM; the stored table pads them with NaN.
    pathways = [[0.04, 0.01, 0.0, 0.5], [0.02, 0.06, 0.004], [0.0, 0.03, 0.05, 0.9, 0.9]]
    expected = korvex_scale.SBM(N, pathways, MTYPES, workers=7, **SEEDS)
    korvex_scale.to_parquet(tmp_path / "g", "SBM", N, pathways, MTYPES, workers=7, threads=2, **SEEDS)
    assert_same_edges(korvex_scale.read_parquet(tmp_path / "g"), expected)
    with np.load(tmp_path / "g" / "inputs.npz") as stored:
        table = stored["pathways"]
        assert table.shape == (3, 5) and np.isnan(table[1, 3:]).all() and table[2, 4] == 0.9
        assert_same_edges(korvex_scale.SBM(N, table, stored["mtypes"], workers=7, **SEEDS), expected)


def test_the_readme_example_runs(tmp_path, monkeypatch):
    import re

    text = (REPO / "README.md").read_text()
    heading = "## korvex_scale on disk and on a cluster"
    start = text.index(heading)
    section = text[start:text.find("\n## ", start + len(heading))]
    example = re.findall(r"```python\n(.*?)```", section, flags=re.S)[0]
    monkeypatch.chdir(tmp_path)
    namespace: dict = {}
    exec(compile(example, "README.md", "exec"), namespace)
    assert namespace["manifest"]["complete"] and len(namespace["g"]) == namespace["manifest"]["edges"] > 0
    assert namespace["edges"].npartitions == len(namespace["manifest"]["files"])
    assert (tmp_path / "dd2-folder" / "manifest.json").exists()


@pytest.mark.skipif("skip" not in METHODS, reason="this build has no skip method")
def test_a_refusal_names_only_what_differs_since_left_out_seeds_are_the_folders(tmp_path):
    korvex_scale.to_parquet(tmp_path / "g", "ER", N, 0.02, workers=3, threads=2)  # seeds drawn
    with pytest.raises(ValueError) as refused:
        korvex_scale.to_parquet(tmp_path / "g", "ER", N, 0.02, method="skip", threads=2)
    message = str(refused.value)
    assert "method is 'exact' there, 'skip' here" in message and "seed" not in message
