"""The module's numbers are the batch mode's: every analysis on every
bundled public alignment with every method, and on the distance files,
equal to the last bit to trev486's JSON results (a failure there is the
same message here)."""

import hashlib
from pathlib import Path

import numpy as np
import pytest

import trevanta
from conftest import ROOT

# The fields of every result that are not the analysis's own.
COMMON = {"schema_version", "program", "version", "data", "title", "data_type", "method", "alpha", "analysis", "error"}

NUCLEOTIDE_METHODS = [("p", None), ("transversions", None), ("jc", None), ("jc-gamma", 0.5), ("k2p", None),
                      ("k2p-transversions", None), ("k2p-gamma", 2.0)]
PROTEIN_METHODS = [("p", None), ("poisson", None), ("poisson-gamma", 0.75)]


def bundled_files():
    """The bundled sequence files, each content once, and the distance files."""
    seen, files = set(), []
    for path in sorted(ROOT.glob("examples/*.txt")) + sorted(ROOT.glob("test/data/real/*.txt")):
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            files.append(path)
    return files


def cases():
    for path in bundled_files():
        protein = path.read_text(encoding="latin-1").splitlines()[1].strip().lower() == "protein"
        for method, alpha in PROTEIN_METHODS if protein else NUCLEOTIDE_METHODS:
            yield pytest.param(path, method, alpha, id="%s-%s" % (path.stem, method))
    for name in ("dist_plain.txt", "dist_morvel.txt"):
        yield pytest.param(ROOT / "test/sessions/data" / name, None, None, id=name)
    # Every analysis fails: the distances cannot be computed.
    yield pytest.param(ROOT / "test/sessions/data/saturated.txt", "jc", None, id="saturated-jc")


def assert_same(result, expected):
    assert expected["error"] is None, expected["error"]
    mine = result.as_dict()
    assert set(mine) == set(expected) - COMMON
    for key, value in mine.items():
        assert value == expected[key], key


@pytest.mark.parametrize("path, method, alpha", cases())
def test_every_analysis_is_the_batch_result(batch, path, method, alpha):
    a = trevanta.read_file(str(path), method=method, alpha=alpha)
    groups = a.group_count
    last = "4-%d" % groups if groups > 4 else "4"
    four = ["1", "2", "3", last]
    three = ["1", "2", "3+4"]
    many = ["1+2", "3-%d" % groups]
    args = ["--data", str(path)]
    if method:
        args += ["--method", method]
    if alpha is not None:
        args += ["--alpha", repr(alpha)]
    args += ["--clusters", ";".join(four), "--four-cluster"]
    args += ["--interior-branch", "1", "--interior-branch", "2", "--interior-branch", "3"]
    args += ["--clusters", ";".join(three), "--relative-rate"]
    args += ["--clusters", ";".join(str(g) for g in range(1, groups + 1)), "--between"]
    args += ["--clusters", ";".join(many), "--between"]
    expected = batch(*args)
    assert len(expected) == 7
    assert a.title == expected[0]["title"]
    assert a.data_type == expected[0]["data_type"]
    assert a.alpha == expected[0]["alpha"]
    if method:
        assert (a.method.code, a.method.name) == (expected[0]["method"]["code"], expected[0]["method"]["name"])
    else:
        assert a.method is None and expected[0]["method"] is None

    runs = [lambda: a.four_cluster(four)] + [lambda t=t: a.interior_branch(four, t) for t in (1, 2, 3)]
    runs += [lambda: a.relative_rate("1;2;3+4"), lambda: a.between(), lambda: a.between(many)]
    for run, want in zip(runs, expected):
        if want["error"] is not None:
            with pytest.raises(trevanta.Error) as failure:
                run()
            assert str(failure.value) == want["error"]
        else:
            assert_same(run(), want)


def test_distances_are_the_between_group_table(batch):
    """The per-pair arrays are those the table of every group is made of:
    averages are its distances, the covariances' diagonal its errors."""
    path = ROOT / "examples/woodmouse15_cytb.txt"
    a = trevanta.read_file(str(path), method="k2p-gamma", alpha=0.5)
    d = a.distances()
    K = a.group_count * (a.group_count - 1) // 2
    assert d.pairs.shape == (K, 2) and d.sums.shape == (K,) and d.covariance.shape == (K, K)
    assert np.array_equal(d.covariance, d.covariance.T)
    (table,) = batch("--data", str(path), "--method", "k2p-gamma", "--alpha", "0.5",
                     "--clusters", "1;2;3;4", "--between")
    sizes = np.array(a.group_sizes)
    for k, entry in enumerate(table["table"]):
        assert list(d.pairs[k]) == [entry["row"], entry["column"]]
        pair_count = sizes[d.pairs[k][0] - 1] * sizes[d.pairs[k][1] - 1]
        assert d.averages[k] == pytest.approx(entry["distance"], rel=1e-14)
        assert d.sums[k] == pytest.approx(entry["distance"] * pair_count, rel=1e-14)
        assert np.sqrt(d.covariance[k, k]) / pair_count == pytest.approx(entry["se"], rel=1e-12)


def test_saved_text_is_the_batch_save(batch, tmp_path):
    path = ROOT / "examples/chloroplast19_protein.txt"
    batch("--data", str(path), "--method", "poisson-gamma", "--alpha", "0.75", "--save", str(tmp_path / "b.dist"))
    a = trevanta.read_file(str(path), method="21", alpha=0.75)
    assert a.saved_text() == (tmp_path / "b.dist").read_text(encoding="latin-1")
    a.save(str(tmp_path / "m.dist"))
    assert (tmp_path / "m.dist").read_bytes() == (tmp_path / "b.dist").read_bytes()
    with pytest.raises(trevanta.Error, match="exists"):
        a.save(str(tmp_path / "m.dist"))
    a.save(str(tmp_path / "m.dist"), force=True)


def test_full_precision_save_is_the_batch_save(batch, tmp_path):
    path = ROOT / "examples/woodmouse15_cytb.txt"
    batch("--data", str(path), "--method", "k2p", "--save-precision", "full", "--save", str(tmp_path / "b.dist"))
    a = trevanta.read_file(str(path), method="k2p")
    full = (tmp_path / "b.dist").read_text(encoding="latin-1")
    assert a.saved_text(precision="full") == full
    assert a.saved_text(precision=6) == a.saved_text(precision="6") == a.saved_text() != full
    a.save(str(tmp_path / "m.dist"), precision="full")
    assert (tmp_path / "m.dist").read_bytes() == (tmp_path / "b.dist").read_bytes()
    for bad in ("FULL", 17, True, None):
        with pytest.raises(trevanta.Error, match="precision needs 'full' or 6"):
            a.saved_text(precision=bad)
