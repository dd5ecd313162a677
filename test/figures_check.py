#!/usr/bin/env python3
"""The figures of a batch run, as a user gets them with --figures DIR, in
both programs: every SVG parses as XML with the column's width, holds the
clusters' names and the results' values (as the JSON results give them) in
its text and paints only with the palettes; every PDF is whole with the
column's page width; every PNG has the pixel size of the page at 300 dpi.
Then the refusals: a DIR that is a file, a FIFO or cannot be made, with
their messages and exit status 1, and nothing written.  Last, a session
started with --figures and --report writes both at Q.  A run with a
bootstrap and loci draws the bootstrap's support beside the analytical
numbers and one concordance figure (each locus's interior branch, the
counts of the loci preferring each tree), in both programs alike.  The
p-values beside the CPs: each S difference's under the three trees with
the three S-values' test, the interior branch's one-sided p, La - Lb's p
and 95% interval, as the JSON gives them.

Usage: figures_check.py BIN_DIR EXAMPLES_DIR"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

BIN, EXAMPLES = sys.argv[1], sys.argv[2]
COLUMN_PT = 85 / 25.4 * 72
SVG = "{http://www.w3.org/2000/svg}"
OKABE_ITO = {"#000000", "#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7",
             "#FFFFFF", "#999999"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def colours(svg_text):
    out = set()
    for r, g, b in re.findall(r"rgb\(([0-9.]+)%,([0-9.]+)%,([0-9.]+)%\)", svg_text):
        out.add("#%02X%02X%02X" % tuple(round(float(v) * 2.55) for v in (r, g, b)))
    return out


def g4(v):
    return "%.4g" % v


def run(program, work, *extra):
    return subprocess.run([os.path.join(BIN, program), "--data", "data.txt", "--log", "log.txt", "--force",
                           "--method", "k2p", *extra], cwd=work, capture_output=True, text=True, timeout=60)


ANALYSES = ["--clusters", "1;2;3;4+5", "--four-cluster", "--interior-branch", "1",
            "--clusters", "1;2;5", "--relative-rate", "--clusters", "1;2;3;4;5", "--between"]
EXPECTED = {1: ["four-cluster-trees", "four-cluster-best"], 2: ["interior-branch"], 3: ["relative-rate"],
            4: ["between"]}

for program in ("trevanta", "trev486"):
    work = tempfile.mkdtemp(prefix="trev-figures-")
    try:
        shutil.copy(os.path.join(EXAMPLES, "hominoid5_mtdna.txt"), os.path.join(work, "data.txt"))
        p = run(program, work, *ANALYSES, "--results", "res.json", "--figures", "out/figs")
        check(p.returncode == 0, f"{program}: exit {p.returncode}: {p.stderr}")
        results = [json.loads(line) for line in open(os.path.join(work, "res.json"))]
        figs = os.path.join(work, "out", "figs")
        names = sorted(os.listdir(figs))
        expected = sorted(f"{n:02d}-{stem}.{ext}" for n, stems in EXPECTED.items() for stem in stems
                          for ext in ("svg", "pdf", "png"))
        check(names == expected, f"{program}: files {names}")
        for name in names:
            path = os.path.join(figs, name)
            data = open(path, "rb").read()
            position = int(name[:2])
            result = results[position - 1]
            if name.endswith(".svg"):
                root = ET.fromstring(data)
                check(root.tag == SVG + "svg", f"{name}: root {root.tag}")
                check(root.get("width") == "%.6fpt" % COLUMN_PT, f"{name}: width {root.get('width')}")
                text = (root.findtext(SVG + "title") or "") + "\n" + (root.findtext(SVG + "desc") or "")
                for cluster in result["clusters"]:
                    check("+".join(cluster) in text, f"{name}: no cluster {cluster} in its text")
                wanted = []
                if "four-cluster-trees" in name:
                    wanted = ["Tree %d (best)" % result["best_tree"]]
                    for x, pair in enumerate(("S1 \u2212 S2", "S1 \u2212 S3", "S2 \u2212 S3")):
                        d = result["s_differences"][x]
                        wanted.append("%s = %s,  CP = %.3g,  p = %s" % (pair, g4(d["difference"]), d["cp"], g4(d["p"])))
                    if result.get("three_s_values_p") is not None:
                        wanted.append("Three S-values: chi-square %s on 2 df, p = %s" %
                                      (g4(result["three_s_values_chi_square"]), g4(result["three_s_values_p"])))
                elif "interior-branch" in name or "four-cluster-best" in name:
                    b = result["interior_branch"] if "interior" in name else None
                    if b is not None:
                        wanted = ["b = %s \u00b1 %s (SE)" % (g4(b), g4(result["se"]))]
                        if result["cp"] is not None:
                            wanted.append("CP = %.3g" % result["cp"])
                        wanted.append("b > 0: one-sided p = " + g4(result["p_one_sided"]))
                elif "relative-rate" in name:
                    wanted = [g4(result["la"]), g4(result["lb"]),
                              "%s \u00b1 %s" % (g4(result["difference"]), g4(result["se"])),
                              "La \u2212 Lb: p = %s, 95%% interval %s to %s" % (g4(result["p"]), g4(result["ci95"][0]),
                                                                           g4(result["ci95"][1]))]
                elif "between" in name:
                    wanted = [g4(e["distance"]) for e in result["table"]]
                    wanted += ["\u00b1" + g4(e["se"]) for e in result["table"] if e["se"] is not None]
                for w in wanted:
                    check(w in text, f"{name}: no '{w}' in its text")
                used = colours(data.decode())
                if "between" not in name:
                    check(used <= OKABE_ITO, f"{name}: colours outside the palette: {sorted(used - OKABE_ITO)}")
                check("#D55E00" in used or "between" in name, f"{name}: the tested value is not marked")
            elif name.endswith(".pdf"):
                check(data.startswith(b"%PDF-1."), f"{name}: no PDF header")
                check(data.rstrip().endswith(b"%%EOF"), f"{name}: no PDF trailer")
                m = re.search(rb"/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \]", data)
                check(m is not None and abs(float(m.group(1)) - COLUMN_PT) < 0.01, f"{name}: page {m and m.groups()}")
            else:
                check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{name}: no PNG")
                width, height = struct.unpack(">II", data[16:24])
                check(width == round(COLUMN_PT * 300 / 72), f"{name}: {width} pixels wide")
        # No temporary or lock file is left beside the figures.
        check(not [n for n in os.listdir(figs) if n.startswith(".")], f"{program}: files left: {os.listdir(figs)}")

        # Refusals: nothing runs, nothing is written, exit status 1.
        open(os.path.join(work, "afile"), "w").write("keep")
        os.mkfifo(os.path.join(work, "fifo"))
        for target, message in (("afile", "is a file; name a folder"),
                                ("fifo", "is a FIFO or a socket; name a folder"),
                                ("afile/sub", "is not a folder")):
            if os.path.exists(os.path.join(work, "log.txt")):
                os.remove(os.path.join(work, "log.txt"))
            p = run(program, work, *ANALYSES, "--figures", target)
            check(p.returncode == 1, f"{program} --figures {target}: exit {p.returncode}")
            check(message in p.stderr, f"{program} --figures {target}: {p.stderr!r}")
            check(not os.path.exists(os.path.join(work, "log.txt")), f"{program} --figures {target}: a log")
        check(open(os.path.join(work, "afile")).read() == "keep", f"{program}: the file was changed")
    finally:
        shutil.rmtree(work)

# The bootstrap and the loci: the support in the trees' and the relative
# rate test's figures as the JSON gives it; the concordance figure numbered
# by the whole data's four-cluster analysis; the same text in both programs.
def pct(share):
    return "%.3g%%" % (100 * share)


def cp3(v):
    return "n/a" if v is None else "%.3g" % v


texts = {}
for program in ("trevanta", "trev486"):
    work = tempfile.mkdtemp(prefix="trev-figures-")
    try:
        shutil.copy(os.path.join(EXAMPLES, "hominoid5_mtdna.txt"), os.path.join(work, "data.txt"))
        # A name in code page 437, as the data files write theirs.
        open(os.path.join(work, "parts.txt"), "w", encoding="cp437").write(
            "DNA, left = 1-450\nDNA, c\u00f4t\u00e9 = 451-895\n")
        p = run(program, work, "--clusters", "1;2;3;4+5", "--four-cluster", "--interior-branch", "1",
                "--clusters", "1;2;5", "--relative-rate", "--bootstrap", "30", "--seed", "5",
                "--partitions", "parts.txt", "--results", "res.json", "--figures", "figs")
        check(p.returncode == 0, f"{program} with loci: exit {p.returncode}: {p.stderr}")
        results = [json.loads(line) for line in open(os.path.join(work, "res.json"))]
        analyses = [r for r in results if r["analysis"] != "concordance"]
        concordance = [r for r in results if r["analysis"] == "concordance"]
        figs = os.path.join(work, "figs")
        names = sorted(os.listdir(figs))
        check([n for n in names if "concordance" in n] == ["01-concordance." + e for e in ("pdf", "png", "svg")],
              f"{program}: concordance files {names}")
        for name in names:
            if not name.endswith(".svg"):
                continue
            data = open(os.path.join(figs, name), "rb").read()
            root = ET.fromstring(data)
            text = (root.findtext(SVG + "title") or "") + "\n" + (root.findtext(SVG + "desc") or "")
            texts.setdefault(name, []).append(text)
            used = colours(data.decode())
            check(used <= OKABE_ITO, f"{program} {name}: colours outside the palette: {sorted(used - OKABE_ITO)}")
            result = concordance[0] if "concordance" in name else analyses[int(name[:2]) - 1]
            boot = result.get("bootstrap")
            wanted = []
            if "four-cluster-trees" in name:
                wanted = ["bootstrap " + pct(share) for share in boot["tree_share"]]
            elif "four-cluster-best" in name:
                wanted = ["Bootstrap support: smallest S in %s of the replicates" %
                          pct(boot["tree_share"][result["best_tree"] - 1]),
                          "%d replicates, seed 5" % boot["replicates"]]
            elif "interior-branch" in name:
                wanted = ["Bootstrap: SE = %s,  CP = %s" % (g4(boot["interior_branch"]["se"]),
                                                             cp3(boot["interior_branch"]["cp"]))]
            elif "relative-rate" in name:
                wanted = ["Bootstrap: SE = %s (analytical %s),  CP = %s." % (g4(boot["difference"]["se"]),
                                                                             g4(result["se"]),
                                                                             cp3(boot["difference"]["cp"]))]
            elif "concordance" in name:
                wanted = ["Interior branch of tree %d by locus" % result["tree"]]
                for locus in result["loci"]:
                    wanted.append(locus["locus"])
                    if locus["interior_branch"] is not None:
                        wanted.append("%s \u00b1 %s" % (g4(locus["interior_branch"]), g4(locus["se"])))
                for k in range(3):
                    n = result["prefer"][k]
                    wanted.append("Tree %d %s: %d %s, %d with CP \u2265 0.95" %
                                  (k + 1, ["((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"][k], n,
                                   "locus" if n == 1 else "loci", result["prefer_cp95"][k]))
                wanted += ["+".join(c) for c in result["clusters"]]
            for w in wanted:
                check(w in text, f"{program} {name}: no '{w}' in its text")
    finally:
        shutil.rmtree(work)
for name, both in texts.items():
    check(len(both) == 2 and both[0] == both[1], f"{name}: the programs' figures say different things")

# A session started with --figures and --report writes them when it ends with Q.
work = tempfile.mkdtemp(prefix="trev-figures-")
try:
    shutil.copy(os.path.join(EXAMPLES, "hominoid5_mtdna.txt"), os.path.join(work, "data.txt"))
    keys = "data.txt\nsession.log\nF\n6\n1\n2\n3\n4\nQ\n"
    p = subprocess.run([os.path.join(BIN, "trevanta"), "--figures", "figs", "--report", "report.html"], cwd=work,
                       input=keys, capture_output=True, text=True, timeout=60)
    check(p.returncode == 1, f"session: exit {p.returncode}")
    names = sorted(os.listdir(os.path.join(work, "figs"))) if os.path.isdir(os.path.join(work, "figs")) else []
    check(names == sorted(f"01-{stem}.{ext}" for stem in ("four-cluster-trees", "four-cluster-best")
                          for ext in ("svg", "pdf", "png")), f"session: figures {names}")
    page = open(os.path.join(work, "report.html"), encoding="utf-8").read() if os.path.exists(
        os.path.join(work, "report.html")) else ""
    check('data-analysis="four-cluster"' in page and page.count("data:image/svg+xml;base64,") == 2,
          "session: the report lacks the analysis or its figures")
finally:
    shutil.rmtree(work)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
