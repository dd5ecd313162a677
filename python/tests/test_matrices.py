"""The distance matrices of the module: NumPy arrays with their names, the
same numbers as the programs' --matrix and --group-matrix files."""

import math

import numpy as np
import pytest

import trevanta

SATURATED = (
    "Four OTUs, one pair differs at 8 of 10 sites\ndna\n4 10\n"
    "#one {a}\nACGTACGTAC\n#two {b}\nCATGCATGAC\n#three {c}\nACGTACGTTC\n#four {d}\nACGAACGTAC\n"
)


def test_otu_matrix_is_square_symmetric_and_marks_a_saturated_pair():
    names, d = trevanta.from_text(SATURATED, method="jc").otu_matrix()
    assert names == ["one", "two", "three", "four"]
    assert d.shape == (4, 4) and np.array_equal(d, d.T, equal_nan=True)
    assert math.isnan(d[0, 1]) and d[0, 2] == pytest.approx(-0.75 * math.log(1 - 4 / 3 * 0.1), abs=1e-15)
    # PHYLIP cannot leave it out; CSV writes NA.
    with pytest.raises(trevanta.Error):
        trevanta.matrix_text(names, d, "phylip")
    assert "\none,0,NA," in trevanta.matrix_text(names, d, "csv")


def test_group_matrices_are_the_between_tables_means_and_errors():
    a = trevanta.from_text(SATURATED.replace("CATGCATGAC", "ACGTACTTAC"), method="k2p")
    names, mean, se = a.group_matrices()
    table = a.between(["1", "2", "3", "4"]).table
    assert names == ["a", "b", "c", "d"]
    for e in table:
        assert mean[e.row - 1, e.column - 1] == e.distance
        assert se[e.row - 1, e.column - 1] == e.se


def test_a_distance_file_has_no_otu_matrix():
    text = "two populations\ndistance\n2 2 1\n#p {x} 1\n#q {y} 1\n0.5\n0.01\n"
    with pytest.raises(trevanta.Error):
        trevanta.from_text(text).otu_matrix()
