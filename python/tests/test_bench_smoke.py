"""The benchmark's inputs and its smoke run: generated texts load as generated, and a tiny run of
bench/bench.py writes every figure the full run writes."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import quellmoor

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))
import gen_fidl  # noqa: E402


def _members(f):
    """Every interface, type collection and member of a loaded file, with its kind."""
    for i in f.interfaces:
        yield "interfaces", i
        for kind in ("methods", "attributes", "structures", "typedefs", "enumerations"):
            for m in getattr(i, kind):
                yield kind, m
    for t in f.type_collections:
        yield "type_collections", t
        for kind in ("structures", "typedefs", "enumerations"):
            for m in getattr(t, kind):
                yield kind, m


def _annotated(f):
    """Every object of a loaded file that can carry annotations."""
    for _, m in _members(f):
        yield m
        for attr in ("values", "contents", "input_parameters", "output_parameters"):
            yield from getattr(m, attr, [])


@pytest.mark.parametrize("dialect", ["common", "full"])
def test_generated_text_loads_as_generated(dialect):
    text, stats = gen_fidl.generate(40_000, seed=7, full=dialect == "full")
    assert text == gen_fidl.generate(40_000, seed=7, full=dialect == "full")[0]
    assert ("\r" in text) == (dialect == "full")
    f = quellmoor.FidlFile.new_from_string(text)
    counts = {}
    for kind, _ in _members(f):
        counts[kind] = counts.get(kind, 0) + 1
    for kind in ("interfaces", "type_collections", "methods", "attributes", "structures",
                 "typedefs", "enumerations"):
        assert counts.get(kind, 0) == getattr(stats, kind), kind
    assert sum(len(e.values) for k, e in _members(f) if k == "enumerations") == stats.enum_values
    assert sum(len(o.annotations) for o in _annotated(f)) == stats.annotations
    assert len(f.import_models) == stats.import_models
    assert len(f.namespaces) == stats.namespaces
    assert any(v.value is not None for k, e in _members(f) if k == "enumerations"
               for v in e.values)


def test_pyfranca_accepts_the_common_dialect():
    franca_parser = pytest.importorskip("pyfranca.franca_parser")
    text, stats = gen_fidl.generate(40_000, seed=7)
    package = franca_parser.Parser().parse(text)
    assert len(package.interfaces) == stats.interfaces
    assert len(package.typecollections) == stats.type_collections


@pytest.fixture(scope="module")
def smoke(tmp_path_factory):
    out = tmp_path_factory.mktemp("bench")
    result = out / "results.json"
    subprocess.run([sys.executable, str(BENCH / "bench.py"), "--smoke", "--out", str(result),
                    "--data", str(out / "data"), str(out / "data" / "project")],
                   check=True, capture_output=True, text=True, timeout=600)
    return json.loads(result.read_text())


def test_smoke_run_writes_every_figure(smoke):
    assert set(smoke["files"]) == {"2k", "20k"}
    for row in smoke["files"].values():
        for key in ("new_from_string", "from_path", "traversal", "load_traverse"):
            assert row[key]["mb_s"] > 0, key
        assert row["objects"] > 1
    project = smoke["project"]
    assert project["files"] > 1 and project["load_fidl_project"]["mb_s"] > 0
    assert smoke["memory"]["peak_kib"] >= smoke["memory"]["baseline_kib"]
    assert smoke["dirs"][0]["quellmoor_accepts"] == project["files"]


def test_smoke_run_compares_with_pyfranca(smoke):
    pytest.importorskip("pyfranca")
    for row in smoke["files"].values():
        assert row["pyfranca"]["mb_s"] > 0 and row["ratio_parse"] > 0
    assert smoke["project"]["ratio_parse"] > 0
    assert smoke["dirs"][0]["both_accept"] == smoke["project"]["files"]



def test_shapes_smoke_run_measures_every_shape(tmp_path):
    import shapes
    result = tmp_path / "shapes.json"
    subprocess.run([sys.executable, str(BENCH / "shapes.py"), "--smoke", "--out", str(result),
                    "--work", str(tmp_path / "work")],
                   check=True, capture_output=True, text=True, timeout=600)
    got = json.loads(result.read_text())
    rows = {r["shape"]: r for r in got["shapes"]}
    # The colliding names need a C++ compiler; without one they are listed as skipped.
    expected = set(shapes.SHAPES) - set(got["skipped"])
    if "colliding_names" in expected:
        expected.add("random_names")
    assert set(rows) == expected
    for name, row in rows.items():
        outcome = "refused" if name in shapes.REFUSED else "loaded"
        assert row["outcome"] == outcome and row["memory"]["outcome"] == outcome, name
        assert row["ns_per_byte"] > 0, name
        assert row["memory"]["peak_kib"] >= row["memory"]["baseline_kib"], name
    assert 19_000 <= rows["dotted_package"]["bytes"] <= 20_000
