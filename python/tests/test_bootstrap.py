"""The module's bootstrap is the batch mode's: each test's result with its
bootstrap equal to the last bit to trev486's --bootstrap results, on any
thread count; refused arguments raise trevanta.Error of kind argument."""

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
