"""The Python example of the source tree (examples/python) runs and prints
the numbers of trev486's batch results."""

import subprocess
import sys

from conftest import ROOT


def test_bootstrap_example_prints_the_batch_numbers(batch):
    data = str(ROOT / "examples/hominoid5_mtdna.txt")
    done = subprocess.run([sys.executable, str(ROOT / "examples/python/bootstrap.py"), data, "k2p", "1;2;3;4+5",
                           "500", "11"], capture_output=True, text=True, check=True)
    lines = done.stdout.splitlines()
    (r,) = batch("--data", data, "--method", "k2p", "--bootstrap", "500", "--seed", "11", "--clusters", "1;2;3;4+5",
                 "--four-cluster")
    boot = r["bootstrap"]
    assert lines[2] == "500 replicates from seed 11, %d excluded" % boot["excluded"]
    for line, d, b in zip(lines[4:7], r["s_differences"], boot["s_differences"]):
        assert line.split() == ["S%d" % d["trees"][0], "-", "S%d" % d["trees"][1], "%.6f" % d["difference"],
                                "%.6f" % d["se"], "%.4f" % d["cp"], "%.4g" % d["p"], "%.6f" % b["se"], "%.3f" % b["cp"]]
    assert lines[7] == "smallest S: tree 1 %.3f, tree 2 %.3f, tree 3 %.3f, none %.3f" % (
        *boot["tree_share"], boot["no_tree_share"])

    failed = subprocess.run([sys.executable, str(ROOT / "examples/python/bootstrap.py"), data, "k2p", "1;2;3;9"],
                            capture_output=True, text=True)
    assert (failed.returncode, failed.stderr) == (1, "bootstrap.py: the clusters could not be put in force: Invalid gp: 9\n")
