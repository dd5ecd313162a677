"""The CSV distance matrix read by pandas: names that need quotes and names
in code page 437 come back as UTF-8 text, a missing distance as NaN, and
the numbers as the PHYLIP matrix's to within its 12 decimals.

    python3 test/matrix_pandas_check.py BIN_DIR DATA_DIR

Exit status 0 when all agree, 1 when one does not, 77 without pandas (a
failure when CI is set: CI always has it)."""

import math
import os
import subprocess
import sys
import tempfile

try:
    import pandas as pd
except ImportError:
    print("python3 has no pandas (Debian: python3-pandas)")
    sys.exit(1 if os.environ.get("CI") else 77)

BIN, DATA = sys.argv[1], sys.argv[2]
failures = []


def check(what, ok):
    print(("ok " if ok else "FAILED ") + what)
    if not ok:
        failures.append(what)


def matrix(work, data, method, fmt):
    out = os.path.join(work, "m." + fmt)
    subprocess.run([os.path.join(BIN, "trevanta"), "--data", data, "--log", os.path.join(work, "log"), "--method",
                    method, "--matrix", out, "--matrix-format", fmt, "--force"], check=True)
    return out


def phylip(path):
    with open(path, encoding="utf-8") as f:
        rows = [line.split() for line in f.read().splitlines()[1:]]
    return {r[0]: [float(x) for x in r[1:]] for r in rows}


with tempfile.TemporaryDirectory() as work:
    # A public alignment with missing bases: the CSV is the PHYLIP matrix.
    data = os.path.join(DATA, "woodmouse15_cytb.txt")
    csv = pd.read_csv(matrix(work, data, "k2p", "csv"), index_col=0)
    phy = phylip(matrix(work, data, "k2p", "phylip"))
    check("woodmouse k2p: square, the same names in rows and columns",
          list(csv.index) == list(csv.columns) == list(phy))
    worst = max(abs(csv.loc[n].to_numpy() - phy[n]).max() for n in phy)
    check("woodmouse k2p: the CSV's numbers are the PHYLIP matrix's (largest difference %.1e)" % worst,
          worst < 1e-9)
    check("woodmouse k2p: symmetric, 0 on the diagonal",
          (csv.to_numpy() == csv.to_numpy().T).all() and all(csv.iloc[i, i] == 0 for i in range(len(csv))))

    # Names with a comma, a quote, blanks and a code page 437 letter (0x81
    # is u with diaeresis); one saturated pair.
    names = [b"a,b", b'say "hi"', b" x y ", b"M\x81ller"]
    rows = [b"ACGTACGTAC", b"CATGCATGAC", b"ACGTACGTTC", b"ACGAACGTAC"]
    fixture = os.path.join(work, "names.txt")
    with open(fixture, "wb") as f:
        f.write(b"names that need quotes\ndna\n4 10\n")
        for k, (n, r) in enumerate(zip(names, rows)):
            f.write(b"#" + n + b" {g" + str(k).encode() + b"}\n" + r + b"\n")
    csv = pd.read_csv(matrix(work, fixture, "jc", "csv"), index_col=0, encoding="utf-8")
    want = ["a,b", 'say "hi"', "x y", "M\u00fcller"]
    check("names quoted and in UTF-8: %r" % list(csv.columns), list(csv.columns) == want and list(csv.index) == want)
    check("the saturated pair is NaN, the others numbers",
          math.isnan(csv.loc["a,b", 'say "hi"']) and math.isnan(csv.loc['say "hi"', "a,b"]) and
          csv.drop(index='say "hi"', columns='say "hi"').notna().all().all())
    check("jc of 1 difference in 10 sites", abs(csv.loc["a,b", "x y"] - (-0.75 * math.log(1 - 4 / 3 * 0.1))) < 1e-15)

sys.exit(1 if failures else 0)
