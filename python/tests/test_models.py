"""The models of the whole pair table in the module: with each choice of
base frequencies and of deletion, every analysis equals trev486's JSON
results to the last bit, and the choices are refused where they do not
apply."""

import pytest

import trevanta
from conftest import ROOT
from test_results import assert_same

WOODMOUSE = ROOT / "test/data/real/woodmouse15_cytb.txt"  # missing codes in some sequences

CASES = [(method, alpha, frequencies, deletion)
         for method, alpha in [("t92", None), ("tn93", None), ("tn93-gamma", 0.5), ("f84", None), ("logdet", None)]
         for frequencies in ([None] if method == "logdet" else ["pair", "all"])
         for deletion in ["pairwise", "complete"]]


@pytest.mark.parametrize("method, alpha, frequencies, deletion", CASES)
def test_models_are_the_batch_results(batch, method, alpha, frequencies, deletion):
    a = trevanta.read_file(str(WOODMOUSE), method=method, alpha=alpha)
    args = ["--data", str(WOODMOUSE), "--method", method, "--deletion", deletion]
    if alpha is not None:
        args += ["--alpha", repr(alpha)]
    if frequencies is not None:
        a.base_frequencies = frequencies
        args += ["--base-frequencies", frequencies]
    a.deletion = deletion
    four = ["1", "2", "3", "4-%d" % a.group_count if a.group_count > 4 else "4"]
    args += ["--clusters", ";".join(four), "--four-cluster", "--interior-branch", "1", "--between"]
    expected = batch(*args)
    assert expected[0]["method"]["deletion"] == deletion
    assert a.deletion == deletion
    for run, want in zip([lambda: a.four_cluster(four), lambda: a.interior_branch(four, 1), lambda: a.between()],
                         expected):
        assert_same(run(), want)
    if deletion == "complete":
        assert a.sites_before_deletion > expected[0]["data"]["sites_compared"]


def test_choices_that_do_not_apply_are_refused():
    a = trevanta.read_file(str(WOODMOUSE), method="t92")
    for name, value in [("base_frequencies", "some"), ("deletion", "partial")]:
        with pytest.raises(trevanta.Error):
            setattr(a, name, value)
    assert (a.base_frequencies, a.deletion) == ("pair", "pairwise")
