"""Every failure raises trevanta.Error with the program's message and its
kind, and the process and the analysis go on."""

import pytest

import trevanta
from conftest import ROOT

HOMINOID = str(ROOT / "examples/hominoid5_mtdna.txt")
FASTA = str(ROOT / "examples/hominoid5_mtdna.fasta")
TABLE = str(ROOT / "examples/hominoid5_mtdna.groups.tsv")
DISTANCES = str(ROOT / "test/sessions/data/dist_plain.txt")
SATURATED = str(ROOT / "test/sessions/data/saturated.txt")
FOUR = ["1", "2", "3", "4"]
ZERO_COVARIANCES = (
    "Four populations, distances without variance\ndistance\n4 4 1\n#p {A} 1\n#p {B} 1\n#p {C} 1\n#p {D} 1\n\n"
    "0.1\n0.2 0.2\n0.3 0.3 0.1\n\n0\n0 0\n0 0 0\n0 0 0 0\n0 0 0 0 0\n0 0 0 0 0 0\n"
)


def k2p():
    return trevanta.read_file(HOMINOID, method="k2p")


CASES = [
    ("missing file", lambda: trevanta.read_file("/nonexistent/data.txt"), "data", "Data file not found"),
    ("not a data file", lambda: trevanta.read_file(TABLE), "data",
     "Data type (nucleotide/protein/distance) must be in the file"),
    ("wrong data type", lambda: trevanta.from_text("T\nmorphology\n4 10\n"), "data",
     "Data type (nucleotide/protein/distance) must be in the file"),
    ("bad method", lambda: k2p().set_method("k3p"), "method", "unknown method 'k3p'"),
    ("protein method for nucleotides", lambda: k2p().set_method("poisson"), "method",
     "method poisson is not a method for nucleotide data"),
    ("bad method code", lambda: k2p().set_method(33), "method", "unknown method '33'"),
    ("gamma method without alpha", lambda: trevanta.read_file(HOMINOID, method="k2p-gamma"), "method",
     "method k2p-gamma needs alpha"),
    ("alpha without gamma method", lambda: k2p().set_method("jc", alpha=2), "method",
     "alpha applies only to a gamma method, not to jc"),
    ("alpha without any method", lambda: trevanta.read_file(HOMINOID, alpha=2), "method",
     "alpha needs a gamma method"),
    ("alpha not positive", lambda: k2p().set_method("jc-gamma", alpha=0), "method", "Sorry, give a positive value"),
    ("method for a distance file", lambda: trevanta.read_file(DISTANCES, method="p"), "method",
     "a method does not apply: the data hold distances"),
    ("no method", lambda: trevanta.read_file(HOMINOID).between(), "method", "a method is needed for nucleotide data"),
    ("invalid group", lambda: k2p().four_cluster(["1", "2", "3", "7"]), "clusters",
     "the clusters could not be put in force: Invalid gp: 7"),
    ("duplicate group", lambda: k2p().relative_rate("1+2;2;3"), "clusters",
     "the clusters could not be put in force: Duplicate gps: 2"),
    ("bad cluster line", lambda: k2p().between(["1", "2x"]), "clusters",
     "the clusters could not be put in force: Check the input at x"),
    ("too few clusters", lambda: k2p().interior_branch(["1", "2", "3"], 1), "clusters",
     "the interior-branch test failed: The analysis needs 4 clusters; 3 are in force"),
    ("bad tree", lambda: k2p().interior_branch(FOUR, 0), "argument",
     "the interior-branch test failed: There is no tree 0: choose tree 1, 2 or 3"),
    ("bad thread count", lambda: trevanta.read_file(HOMINOID, method="k2p", threads=-2), "argument",
     "the thread count is a whole number from 1 to 4096, or 0 for the default, not -2"),
    ("saturation", lambda: trevanta.read_file(SATURATED, method="jc").four_cluster(FOUR), "distances",
     "the distances could not be computed: Sequences 2 (two, group b) and 1 (one, group a) are saturated: "
     "the proportion of differences p = 0.8 (8 of 10 sites) is not below the limit 0.75 of Jukes-Cantor (1969) "
     "distance"),
    # Its message is the batch's (below).
    ("variance not positive", lambda: trevanta.from_text(ZERO_COVARIANCES).four_cluster(FOUR), "analysis", None),
    ("nothing to save", lambda: trevanta.read_file(DISTANCES).saved_text(), "save",
     "no computation to save: the data file holds distances"),
    ("save over the data file", lambda: k2p().save(HOMINOID, force=True), "save",
     HOMINOID + " is the data file; choose another name"),
    ("sequences of unequal length",
     lambda: trevanta.from_sequences(list("abcd"), list("wxyz"), ["ACGT", "ACGT", "AC-T", "ACGTA"]), "data",
     "the sequence of OTU 4 'd' has 5 sites, the first 4"),
    ("a group the file cannot hold",
     lambda: trevanta.from_sequences(list("abcd"), ["w", "x}", "y", "z"], ["ACGT"] * 4), "data",
     "the group of OTU 2 'b' holds '}' or a line end, which the data files cannot hold"),
    ("a name outside code page 437",
     lambda: trevanta.from_sequences(["a", "b", "\u4e00", "d"], list("wxyz"), ["ACGT"] * 4), "data",
     "the name of OTU 3 '\u4e00' holds a character that the data files cannot hold (code page 437)"),
    ("too few sequences", lambda: trevanta.from_sequences(list("abc"), list("xyz"), ["ACGT"] * 3), "data",
     "At least four OTUs required"),
    ("unknown data type", lambda: trevanta.from_sequences(list("abcd"), list("wxyz"), ["ACGT"] * 4,
                                                          data_type="morphology"), "argument",
     "unknown data type 'morphology' (nucleotide, dna, rna or protein)"),
    ("import without groups", lambda: trevanta.import_alignment(FASTA), "import",
     FASTA + ": no groups: give --groups TABLE or --group-regex REGEX"),
    ("import with a missing table", lambda: trevanta.import_alignment(FASTA, groups="/nonexistent.tsv"), "import",
     "/nonexistent.tsv: cannot read the group table"),
    ("import with an expression without a capture",
     lambda: trevanta.import_alignment(FASTA, group_regex="^H"), "import",
     "the --group-regex expression needs a capture group, e.g. '^([A-Za-z]+)_'"),
    ("import of a missing file", lambda: trevanta.import_text("/nonexistent.fasta", groups=TABLE), "import",
     "/nonexistent.fasta: cannot read the file"),
]


@pytest.mark.parametrize("run, kind, message", [pytest.param(*c[1:], id=c[0]) for c in CASES])
def test_failure_raises_the_programs_message(run, kind, message):
    with pytest.raises(trevanta.Error) as failure:
        run()
    assert failure.value.kind == kind
    if message is not None:
        assert str(failure.value) == message
    assert isinstance(failure.value, Exception)


def test_reader_and_analysis_messages_are_the_batch_messages(batch, tmp_path):
    """The messages the batch also gives are word for word the same."""
    (tmp_path / "zero.txt").write_text(ZERO_COVARIANCES)
    zero = batch("--data", str(tmp_path / "zero.txt"), "--clusters", "1;2;3;4", "--four-cluster",
                 "--interior-branch", "1")
    a = trevanta.from_text(ZERO_COVARIANCES)
    for run, want in zip([lambda: a.four_cluster(FOUR), lambda: a.interior_branch(FOUR, 1)], zero):
        with pytest.raises(trevanta.Error) as failure:
            run()
        assert str(failure.value) == want["error"]
    (unread,) = batch("--data", FASTA, "--method", "k2p", "--clusters", "1;2;3;4", "--four-cluster")
    with pytest.raises(trevanta.Error) as failure:
        trevanta.read_file(FASTA)
    assert "the data file could not be read: " + str(failure.value) == unread["error"]


def test_an_analysis_goes_on_after_a_failure():
    a = k2p()
    before = a.four_cluster(FOUR).as_dict()
    for bad in (lambda: a.set_method("k2p-gamma", alpha=-1), lambda: a.four_cluster("1;2;3;9"),
                lambda: a.interior_branch(FOUR, 5), lambda: a.save(HOMINOID)):
        with pytest.raises(trevanta.Error):
            bad()
    assert a.method.name == "k2p"
    assert a.four_cluster(FOUR).as_dict() == before
    s = trevanta.read_file(SATURATED, method="jc")
    with pytest.raises(trevanta.Error):
        s.between()
    s.set_method("p")
    assert s.between().table[0].distance > 0


def test_arguments_of_the_wrong_type_raise_type_errors():
    a = k2p()
    with pytest.raises(TypeError):
        a.four_cluster([1, 2, 3, 4.5])
    with pytest.raises(TypeError):
        a.set_method(["k2p"])
