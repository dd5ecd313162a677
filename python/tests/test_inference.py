"""The inference beside the CPs: the warnings of a short alignment, the
family of multiple_testing() as the batch's final line lists it, and
holm()."""

import pytest

import trevanta
from conftest import ROOT

# Every pair of the four one-OTU groups differs at 20% of 150 sites; the
# patterns that tell the trees apart keep the variances positive.
PATTERNS = [("ACGT", 10), ("AACC", 10), ("ACAC", 10), ("ACCA", 10), ("AAAA", 110)]


def short_alignment(path):
    sites = sum(n for _, n in PATTERNS)
    lines = ["Four groups over 150 sites", "nucleotide", "4 %d" % sites]
    for o, name in enumerate("abcd"):
        lines += ["#%s {g%d}" % (name, o + 1), "".join(p[o] * n for p, n in PATTERNS)]
    path.write_text("\n".join(lines) + "\n")
    return str(path)


# A distance without variance: the cluster pairs' covariance matrix is not
# positive definite (an infinite condition number: no value).
SINGULAR = ("Four populations, one distance without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n"
            "#p {D} 1\n\n0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 1e-4\n0 0 1e-4\n0 0 0 1e-4\n0 0 0 0 1e-4\n"
            "0 0 0 0 0 1e-4\n")


def test_warnings_are_the_batch_results(batch, tmp_path):
    data = short_alignment(tmp_path / "short.txt")
    (tmp_path / "singular.txt").write_text(SINGULAR)
    for path, method in ((data, "jc"), (str(tmp_path / "singular.txt"), None)):
        args = ["--method", method] if method else []
        expected = batch("--data", path, *args, "--clusters", "1;2;3;4", "--four-cluster", "--interior-branch", "1",
                         "--clusters", "1;2;3", "--relative-rate")
        a = trevanta.read_file(path, method=method)
        results = [a.four_cluster("1;2;3;4"), a.interior_branch("1;2;3;4", 1), a.relative_rate("1;2;3")]
        for r, want in zip(results, expected):
            assert [w.as_dict() for w in r.warnings] == want["warnings"] != []
    (singular,) = trevanta.from_text(SINGULAR).four_cluster("1;2;3;4").warnings
    assert (singular.kind, singular.groups, singular.value) == ("ill-conditioned", None, None)
    warnings = trevanta.read_file(data, method="jc").four_cluster("1;2;3;4").warnings
    few = [w for w in warnings if w.kind == "few-sites"]
    assert [w.groups for w in few] == [["g1", "g2"], ["g1", "g3"], ["g2", "g3"], ["g1", "g4"], ["g2", "g4"],
                                       ["g3", "g4"]]
    assert all(w.value == 150 and w.limit == 200 and w.message.startswith("Warning: ") for w in few)


def test_multiple_testing_is_the_batch_final_line(batch, tmp_path):
    data = str(ROOT / "examples/woodmouse15_cytb.txt")
    runs = batch("--data", data, "--method", "k2p", "--clusters", "1;2;3;4", "--four-cluster", "--interior-branch",
                 "3", "--clusters", "1;2;3", "--relative-rate", final_line=True)
    assert runs[-1]["analysis"] == "multiple-testing"
    (family,) = runs[-1]["families"]
    a = trevanta.read_file(data, method="k2p")
    assert a.multiple_testing() == []
    a.four_cluster("1;2;3;4")
    a.draw_four_cluster("1;2;3;4", tmp_path / "trees.svg")  # a figure is no test of the family
    a.interior_branch("1;2;3;4", 3)
    a.relative_rate("1;2;3")
    tests = [t.as_dict() for t in a.multiple_testing()]
    assert tests == [{k: v for k, v in t.items() if k != "line"} for t in family["tests"]]
    assert [t["p_holm"] for t in tests] == trevanta.holm([t["p"] for t in tests])


def test_holm():
    assert trevanta.holm([0.01, 0.04, 0.03, 0.005]) == pytest.approx([0.03, 0.06, 0.06, 0.02], abs=1e-15)
    assert trevanta.holm([]) == []
    with pytest.raises(trevanta.Error, match="p-value 1 is not from 0 to 1") as failure:
        trevanta.holm([1.5])
    assert failure.value.kind == "argument"
