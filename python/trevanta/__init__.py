"""TREVANTA: distances between groups of sequences with their full
variance-covariance matrix, and the four-cluster analysis, the
interior-branch test, the relative rate test and the table of
between-cluster distances on them.

    import trevanta
    a = trevanta.read_file("hominoid5_mtdna.txt", method="k2p")
    r = a.four_cluster(["1", "2", "3", "4+5"])
    r.best_tree, [d.cp for d in r.s_differences], [d.p for d in r.s_differences]
    a.multiple_testing()  # the tests run so far, Holm-adjusted
    a.draw_four_cluster(["1", "2", "3", "4+5"], "trees.svg")  # or .pdf, .png
    a.set_bootstrap(1000, seed=7)  # the bootstrap over sites beside the numbers
    a.four_cluster(["1", "2", "3", "4+5"]).bootstrap.tree_share
    a.set_partitions("genes.parts")  # loci: a.loci, a.locus("gene1")

The numbers and the messages are those of the program's batch mode
(trev486); each result's attributes are named as the fields of its JSON
Lines results, ``None`` where the results hold ``null``.  Every failure
raises ``trevanta.Error`` with the program's message and its ``kind``
("data", "method", "clusters", "distances", "analysis", "argument",
"save", "import").  The computations run without the interpreter lock, so
analyses of different data can run in threads side by side.
"""

from dataclasses import dataclass

import numpy as np

from ._core import (  # noqa: F401  (the module's interface)
    MAX_GROUPS,
    MAX_OTUS,
    MAX_SITES,
    Analysis,
    BetweenEntry,
    BootstrapRun,
    BootstrapSDifference,
    BootstrapValue,
    BetweenResult,
    ClusterPair,
    ClusterSet,
    ConcordanceResult,
    Error,
    FamilyTest,
    FourClusterBootstrap,
    FourClusterResult,
    InteriorBranchBootstrap,
    InteriorBranchResult,
    LocusConcordance,
    Method,
    RelativeRateBootstrap,
    RelativeRateResult,
    SDifference,
    Warning,
    from_sequences,
    from_text,
    holm,
    import_alignment,
    import_text,
    matrix_text,
    methods,
    read_file,
    version,
)

__version__ = version

__all__ = [
    "Analysis",
    "Distances",
    "Error",
    "from_sequences",
    "from_text",
    "holm",
    "import_alignment",
    "import_text",
    "matrix_text",
    "methods",
    "read_file",
    "version",
]


@dataclass(frozen=True, eq=False)
class Distances:
    """The distances between the groups, one row per group pair in the
    order (2,1), (3,1), (3,2), (4,1), ... (groups numbered from 1).

    pairs       K x 2 int array: the two groups of each pair, the later first
    sums        the sums of the distances over the OTU pairs of each group pair
    averages    each sum divided by its number of OTU pairs
    covariance  K x K array: the covariances of the sums
    """

    pairs: np.ndarray
    sums: np.ndarray
    averages: np.ndarray
    covariance: np.ndarray


_FIELDS = {
    ClusterPair: ("clusters", "distance", "variance"),
    SDifference: ("trees", "difference", "se", "cp", "cp_exact", "p", "ci95"),
    Warning: ("kind", "groups", "value", "limit", "message"),
    FamilyTest: ("analysis", "cluster_lines", "test", "p", "p_holm"),
    BetweenEntry: ("row", "column", "distance", "se"),
    FourClusterResult: ("s_differences", "best_tree", "three_s_values_cp", "three_s_values_chi_square",
                        "three_s_values_p", "warnings", "cluster_pair_covariance", "s_values", "newick",
                        "bootstrap"),
    InteriorBranchResult: ("tree", "interior_branch", "se", "cp", "cp_exact", "p", "p_one_sided", "ci95", "warnings",
                           "cluster_pair_covariance", "s_value", "newick", "bootstrap"),
    RelativeRateResult: ("la", "lb", "difference", "se", "z", "cp", "rate_constancy_rejected", "cp_exact", "p",
                         "ci95", "warnings", "cluster_pair_covariance", "s_value", "newick", "bootstrap"),
    BetweenResult: ("otus", "table"),
    BootstrapValue: ("se", "cp"),
    BootstrapSDifference: ("trees", "se", "cp"),
    FourClusterBootstrap: ("s_differences", "tree_share", "no_tree_share"),
    InteriorBranchBootstrap: ("interior_branch",),
    RelativeRateBootstrap: ("difference",),
    LocusConcordance: ("locus", "sites", "best_tree", "cp", "interior_branch", "se", "error"),
    ConcordanceResult: ("tree", "loci", "prefer", "prefer_cp95", "no_tree", "failed"),
}
_CLUSTER_FIELDS = ("cluster_lines", "clusters", "cluster_sizes")
_RUN_FIELDS = ("replicates", "seed", "defined", "excluded")


def _fields(obj):
    own = _FIELDS[type(obj)]
    if isinstance(obj, BootstrapRun):
        return _RUN_FIELDS + own
    if isinstance(obj, ClusterSet):
        pairs = ("cluster_pairs",) if hasattr(obj, "cluster_pairs") else ()
        return _CLUSTER_FIELDS + pairs + own
    return own


def _plain(value):
    if type(value) in _FIELDS:
        return value.as_dict()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _as_dict(self):
    """The result as a dict of plain values, as its JSON result holds it."""
    return {name: _plain(getattr(self, name)) for name in _fields(self)}


def _repr(self):
    shown = ", ".join("%s=%r" % (name, _plain(getattr(self, name))) for name in _fields(self))
    return "%s(%s)" % (type(self).__name__, shown)


for _type in _FIELDS:
    _type.as_dict = _as_dict
    _type.__repr__ = _repr
del _type
