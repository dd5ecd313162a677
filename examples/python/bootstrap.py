"""The four-cluster analysis of a data file with the bootstrap over sites
beside its analytical numbers: for each difference of S-values its standard
error, CP and two-sided p-value from the covariance matrix, its standard
error and CP from the replicates, then the share of the replicates that
prefer each tree.

    python3 bootstrap.py DATA_FILE METHOD CLUSTERS [REPLICATES [SEED]]
    python3 bootstrap.py ../hominoid5_mtdna.txt k2p "1;2;3;4+5" 1000 7
"""

import sys

import trevanta


def main(argv):
    if not 4 <= len(argv) <= 6:
        sys.exit(__doc__.split("\n\n")[1])
    path, method, clusters = argv[1:4]
    replicates = int(argv[4]) if len(argv) > 4 else 1000
    seed = int(argv[5]) if len(argv) > 5 else 1
    try:
        a = trevanta.read_file(path, method=method)
        a.set_bootstrap(replicates, seed=seed)
        r = a.four_cluster(clusters)
    except trevanta.Error as e:
        sys.exit("bootstrap.py: %s" % e)
    boot = r.bootstrap
    print(a.title)
    print("clusters:", " | ".join("+".join(c) for c in r.clusters))
    print("%d replicates from seed %d, %d excluded" % (boot.replicates, boot.seed, boot.excluded))
    print("%-8s%10s  %-8s  %-6s  %-10s  %12s  %s" % ("", "difference", "SE", "CP", "p", "bootstrap SE", "CP"))
    for d, b in zip(r.s_differences, boot.s_differences):
        shown = "%.6f" % b.se if b.se is not None else "-"
        cp = "%.3f" % b.cp if b.cp is not None else "-"
        print("S%d - S%d %10.6f  %.6f  %.4f  %-10.4g  %12s  %s" % (*d.trees, d.difference, d.se, d.cp, d.p, shown, cp))
    if boot.defined:
        shares = ", ".join("tree %d %.3f" % (t + 1, s) for t, s in enumerate(boot.tree_share))
        print("smallest S: %s, none %.3f" % (shares, boot.no_tree_share))


if __name__ == "__main__":
    main(sys.argv)
