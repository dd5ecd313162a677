"""The module's bootstrap and loci are the batch mode's: each test's result
with its bootstrap equal to the last bit to trev486's --bootstrap results,
on any thread count, and each locus's and the concatenation's to its
--partitions results; refused arguments raise trevanta.Error of their kind."""

import threading

import pytest

import trevanta
from conftest import ROOT
from test_results import assert_same

CASES = [
    # The reference engine, and the fast one with gamma.
    pytest.param("examples/hominoid5_mtdna.txt", "k2p", None, "1;2;3;4+5", "1;2;3", 300, 7, id="hominoid-k2p"),
    pytest.param("examples/laurasiatherian47.txt", "k2p-gamma", 0.5, "12;7;8;6", "7;8;1-3", 40, 2**64 - 1,
                 id="laurasiatherian-k2p-gamma"),
]


@pytest.mark.parametrize("path, method, alpha, four, three, replicates, seed", CASES)
def test_bootstrap_is_the_batch_result(batch, path, method, alpha, four, three, replicates, seed):
    args = ["--data", str(ROOT / path), "--method", method] + (["--alpha", str(alpha)] if alpha else [])
    expected = batch(*args, "--bootstrap", str(replicates), "--seed", str(seed), "--clusters", four, "--four-cluster",
                     "--interior-branch", "2", "--clusters", three, "--relative-rate")
    assert [e["bootstrap"]["replicates"] for e in expected] == [replicates] * 3
    for threads in (1, 4):
        a = trevanta.read_file(str(ROOT / path), method=method, alpha=alpha, threads=threads)
        a.set_bootstrap(replicates, seed=seed)
        assert (a.bootstrap_replicates, a.bootstrap_seed) == (replicates, seed)
        results = [a.four_cluster(four), a.interior_branch(four, 2), a.relative_rate(three)]
        for result, batch_result in zip(results, expected):
            assert_same(result, batch_result)


def test_bootstrap_off_and_side_by_side():
    path = str(ROOT / "examples/hominoid5_mtdna.txt")
    a = trevanta.read_file(path, method="k2p")
    assert a.four_cluster("1;2;3;4").bootstrap is None
    a.set_bootstrap(100)
    assert a.bootstrap_seed == 1
    boot = a.four_cluster("1;2;3;4").bootstrap
    assert boot.defined + boot.excluded == 100 and sum(boot.tree_share) + boot.no_tree_share == pytest.approx(1)
    # Analyses of their own in threads at once give what they give alone.
    alone = [a.relative_rate("1;2;3").bootstrap.as_dict(), a.relative_rate("2;3;1").bootstrap.as_dict()]
    together = [None, None]

    def run(i, clusters):
        b = trevanta.read_file(path, method="k2p")
        b.set_bootstrap(100)
        together[i] = b.relative_rate(clusters).bootstrap.as_dict()

    workers = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(["1;2;3", "2;3;1"])]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert together == alone
    a.set_bootstrap(0)
    assert a.interior_branch("1;2;3;4", 1).bootstrap is None


@pytest.mark.parametrize("replicates, seed, message", [
    (-1, 1, "the bootstrap replicates are a whole number from 1 to 10000, or 0 for none, not -1"),
    (10001, 1, "the bootstrap replicates are a whole number from 1 to 10000, or 0 for none, not 10001"),
    (2**70, 1, "the bootstrap replicates are a whole number from 1 to 10000, or 0 for none, not %d" % 2**70),
    (10, -1, "the bootstrap seed is a whole number from 0 to 18446744073709551615, not -1"),
    (10, 2**64, "the bootstrap seed is a whole number from 0 to 18446744073709551615, not 18446744073709551616"),
])
def test_refused_counts_and_seeds(replicates, seed, message):
    a = trevanta.read_file(str(ROOT / "examples/hominoid5_mtdna.txt"), method="k2p")
    a.set_bootstrap(5, seed=3)
    with pytest.raises(trevanta.Error) as e:
        a.set_bootstrap(replicates, seed=seed)
    assert (e.value.kind, str(e.value)) == ("argument", message)
    assert (a.bootstrap_replicates, a.bootstrap_seed) == (5, 3)


def test_refused_types_and_data():
    a = trevanta.read_file(str(ROOT / "examples/hominoid5_mtdna.txt"), method="k2p")
    for replicates, seed in ((True, 1), (10.0, 1), (10, "7")):
        with pytest.raises(TypeError):
            a.set_bootstrap(replicates, seed=seed)
    d = trevanta.read_file(str(ROOT / "test/sessions/data/dist_plain.txt"))
    with pytest.raises(trevanta.Error) as e:
        d.set_bootstrap(10)
    assert (e.value.kind, str(e.value)) == ("argument", "a bootstrap does not apply: the data hold distances, not sites")


def test_loci_are_the_batch_loci(batch, tmp_path):
    data = str(ROOT / "examples/hominoid5_mtdna.txt")
    parts = tmp_path / "hominoid.parts"
    parts.write_text("DNA, first = 1-300\nDNA, codon3 = 303-895\\3\nDNA, rest = 301-895\\3, 302-895\\3\n")
    expected = batch("--data", data, "--method", "k2p", "--partitions", str(parts), "--bootstrap", "60", "--seed",
                     "4", "--clusters", "1;2;3;4+5", "--four-cluster", "--clusters", "1;2;3", "--relative-rate")
    a = trevanta.read_file(data, method="k2p")
    a.set_partitions(parts)
    a.set_bootstrap(60, seed=4)
    assert a.loci == ["first", "codon3", "rest"]
    seen = 0
    for e in expected:
        if e["analysis"] == "concordance":
            continue
        own = a if e["locus"] is None else a.locus(e["locus"])
        result = own.four_cluster("1;2;3;4+5") if e["analysis"] == "four-cluster" else own.relative_rate("1;2;3")
        assert_same(result, {k: v for k, v in e.items() if k != "locus"})
        seen += 1
    assert seen == 2 * 4
    assert a.locus("codon3").site_count == 198
    with pytest.raises(trevanta.Error) as e:
        a.locus("fourth")
    assert e.value.kind == "argument"
    (tmp_path / "twice.parts").write_text("DNA, a = 1-400\nDNA, a = 401-895\n")
    with pytest.raises(trevanta.Error) as e:
        a.set_partitions(tmp_path / "twice.parts")
    assert e.value.kind == "data" and "line 2" in str(e.value)
    assert a.loci == ["first", "codon3", "rest"]


def test_concordance_is_the_batch_table(batch, tmp_path):
    data = str(ROOT / "examples/hominoid5_mtdna.txt")
    parts = tmp_path / "parts"
    parts.write_text("DNA, tiny = 1-6\nDNA, first = 7-400\nDNA, second = 401-895\n")
    expected = batch("--data", data, "--method", "jc", "--partitions", str(parts), "--clusters", "1;2;3;4+5",
                     "--four-cluster")[-1]
    assert expected["analysis"] == "concordance"
    a = trevanta.read_file(data, method="jc")
    a.set_partitions(str(parts))
    table = a.concordance("1;2;3;4+5")
    assert_same(table, {k: v for k, v in expected.items() if k != "locus"})
    assert table.failed == 1 and table.loci[0].error.startswith("the four-cluster analysis failed")
