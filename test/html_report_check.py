#!/usr/bin/env python3
"""The HTML report of a batch run in a real browser: headless Chromium loads
the page with no console message, and the page it renders (--dump-dom) shows
the data file's identity (with the sites compared) and title and, for each
analysis, every number of the batch's JSON results of the same run (the
CP in double precision beside the table's and the covariance matrix of
the cluster pairs included): each <data data-field=F> holds in
its value the JSON's F exactly and shows it to 6 significant digits, each
JSON null is shown as not available, and every number the JSON gives for
the analysis is on the page.  The page fetches nothing: no script, no link,
no source but data: URIs.

Then a run with a bootstrap and loci (--bootstrap, --seed, --partitions):
each analysis' bootstrap fields (replicates, seed, the SEs, CPs and tree
shares) are on the page as the JSON gives them, the analyses of the loci
are grouped after the whole data's under the locus they name, and the
concordance table holds the JSON's concordance line.

Without a browser the test is skipped (77), except in CI (CI=true), where a
missing browser is a failure.

Usage: html_report_check.py BIN_DIR EXAMPLES_DIR"""
import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BIN, EXAMPLES = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


browser = next((shutil.which(b) for b in ("chromium", "chromium-browser", "google-chrome") if shutil.which(b)), None)
if browser is None:
    if os.environ.get("CI") == "true":
        print("FAIL: no Chromium to load the report (Debian: chromium)")
        sys.exit(1)
    print("skipped: no Chromium")
    sys.exit(77)


class Page(html.parser.HTMLParser):
    """The analyses' sections with their fields, and the page's texts."""

    def __init__(self):
        super().__init__()
        self.sections = []  # [(analysis, {field: (value or None, shown text)})]
        self.loci = []      # each section's locus (None: the whole data)
        self.fields = {}    # the data section's
        self.open = None    # [field, value, text] being read
        self.text = []
        self.resources = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name in ("src", "href"):
            if name in a:
                self.resources.append((tag, a[name]))
        if tag in ("script", "link", "iframe", "object", "embed"):
            self.resources.append((tag, ""))
        if tag == "section" and "data-analysis" in a:
            self.sections.append((a["data-analysis"], {}))
            self.loci.append(a.get("data-locus"))
        if "data-field" in a:
            self.open = [a["data-field"], a.get("value") if tag == "data" else None, ""]

    def handle_data(self, data):
        self.text.append(data)
        if self.open is not None:
            self.open[2] += data

    def handle_endtag(self, tag):
        if self.open is not None and tag in ("data", "span", "code", "td"):
            f, value, shown = self.open
            (self.sections[-1][1] if self.sections else self.fields)[f] = (value, shown.strip())
            self.open = None


NOT_SHOWN = re.compile(r"^(schema_version|(bootstrap\.)?s_differences\.\d\.trees\.\d|table\.\d+\.(row|column))$")


def lookup(obj, path):
    for part in path.split("."):
        obj = obj[int(part)] if isinstance(obj, list) else obj[part]
    return obj


def numbers(obj, prefix=""):
    """Every number of a JSON value with its dotted path."""
    if isinstance(obj, bool):
        return
    if isinstance(obj, (int, float)):
        yield prefix, obj
    elif isinstance(obj, dict):
        for k, v in obj.items():
            yield from numbers(v, f"{prefix}.{k}" if prefix else k)
    elif isinstance(obj, list):
        for i, v in enumerate(obj):
            yield from numbers(v, f"{prefix}.{i}" if prefix else str(i))


def browse(work):
    """The report as the browser renders it, the page parsed."""
    b = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr", "--v=0",
                        "--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom",
                        "file://" + os.path.join(work, "report.html")],
                       capture_output=True, text=True, timeout=60)
    check(b.returncode == 0, f"the browser ended with {b.returncode}")
    console = [line for line in b.stderr.splitlines() if ":CONSOLE" in line]
    check(not console, f"console messages: {console}")
    page = Page()
    page.feed(b.stdout)
    check(not [r for r in page.resources if not r[1].startswith("data:")], f"resources: {page.resources}")
    return page


def same_numbers(page, results):
    """Each section's fields hold the JSON's values; every number of the
    section's JSON object is on the page."""
    check([s[0] for s in page.sections] == [r["analysis"] for r in results],
          f"sections {[s[0] for s in page.sections]} against {[r['analysis'] for r in results]}")
    for (kind, fields), result in zip(page.sections, results):
        for f, (value, shown) in fields.items():
            try:
                expected = lookup(result, f)
            except (KeyError, IndexError):
                # The trees' S-values are in results that give the trees.
                check(f.split(".")[0] in ("s_values", "s_value"), f"{kind} {f}: not in the results")
                continue
            if expected is None:
                check(value is None and shown in ("\u2014", "none"), f"{kind} {f}: {shown!r} for null")
            elif isinstance(expected, str):
                check(shown == expected, f"{kind} {f}: {shown!r} against {expected!r}")
            elif isinstance(expected, int) and not isinstance(expected, bool):
                check(value == str(expected), f"{kind} {f}: {value} against {expected}")
            else:
                check(value is not None and float(value) == expected, f"{kind} {f}: {value} against {expected}")
                check(shown == "%.6g" % expected, f"{kind} {f}: shown {shown!r} for {expected}")
        # Every number of the analysis' results is on the page, but for the
        # JSON's own bookkeeping and what the log does not show.
        for path, _ in numbers({k: v for k, v in result.items() if k not in ("data", "method", "version")}):
            if not NOT_SHOWN.match(path):
                check(path in fields, f"{kind}: {path} is not on the page")


work = tempfile.mkdtemp(prefix="trev-report-")
try:
    # A title and group names with characters HTML must escape.
    text = open(os.path.join(EXAMPLES, "hominoid5_mtdna.txt"), encoding="latin-1").read().split("\n")
    text[0] = "Hominoid <mtDNA> & 'apes' \"five\""
    open(os.path.join(work, "data.txt"), "w", encoding="latin-1").write("\n".join(text))
    ANALYSES = ["--method", "k2p", "--clusters", "1;2;3;4+5", "--four-cluster", "--interior-branch", "1",
                "--interior-branch", "3", "--clusters", "1;2;5", "--relative-rate"]
    p = subprocess.run([os.path.join(BIN, "trevanta"), "--data", "data.txt", "--log", "log.txt", *ANALYSES,
                        "--clusters", "1;2;3;4;5", "--between", "--results", "res.json", "--report", "report.html"],
                       cwd=work, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        print("FAIL: the batch run:", p.returncode, p.stderr)
        sys.exit(1)
    results = [json.loads(line) for line in open(os.path.join(work, "res.json"))]
    results = [r for r in results if r["error"] is None and r["analysis"] != "save"]

    page = browse(work)
    rendered = "".join(page.text)
    check(text[0] in rendered, "the title is not on the page as the data spells it")
    first = results[0]
    digest = hashlib.sha256(open(os.path.join(work, "data.txt"), "rb").read()).hexdigest()
    check(page.fields.get("data.sha256", (None, ""))[1] == first["data"]["sha256"] == digest,
          f"SHA-256 {page.fields.get('data.sha256')} against {digest}")
    check(page.fields.get("data.size", (None, ""))[0] == str(first["data"]["size"]), "the size")
    check(page.fields.get("data.file", (None, ""))[1] == "data.txt", "the file name")
    check(page.fields.get("data.sites_compared", (None, ""))[0] == str(first["data"]["sites_compared"]),
          f"sites compared {page.fields.get('data.sites_compared')} against {first['data']['sites_compared']}")
    check(not any(page.loci) and "bootstrap" not in rendered.lower(), "a run without loci or bootstrap shows them")
    same_numbers(page, results)

    # The bootstrap and two loci, the second with characters HTML escapes
    # and one of code page 437 (the data files' and the partition files').
    open(os.path.join(work, "parts.txt"), "w", encoding="cp437").write("DNA, first = 1-450\nDNA, <z\u00e9ro> = 451-895\n")
    os.remove(os.path.join(work, "report.html"))
    p = subprocess.run([os.path.join(BIN, "trevanta"), "--data", "data.txt", "--log", "log2.txt", *ANALYSES,
                        "--bootstrap", "40", "--seed", "12345678901234567890", "--partitions", "parts.txt",
                        "--results", "res2.json", "--report", "report.html"],
                       cwd=work, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        print("FAIL: the batch run with loci:", p.returncode, p.stderr)
        sys.exit(1)
    results = [json.loads(line) for line in open(os.path.join(work, "res2.json"))]
    results = [r for r in results if r["error"] is None and r["analysis"] != "save"]
    # On the page: the whole data's analyses, each locus's in the order of
    # the file, the concordance tables last.
    loci = []
    for r in results:
        if r["locus"] is not None and r["locus"] not in loci:
            loci.append(r["locus"])
    check(loci == ["first", "<z\u00e9ro>"], f"loci {loci}")
    ordered = [r for r in results if r["locus"] is None and r["analysis"] != "concordance"]
    ordered += [r for locus in loci for r in results if r["locus"] == locus]
    ordered += [r for r in results if r["analysis"] == "concordance"]
    check(len(ordered) == len(results), "results neither of the whole data nor of a locus")
    page = browse(work)
    check(page.loci == [r["locus"] for r in ordered], f"the sections' loci {page.loci}")
    check(sum(r["analysis"] == "concordance" for r in results) == 1, "no concordance line")
    for r in ordered:
        if r["analysis"] in ("four-cluster", "interior-branch", "relative-rate"):
            check(r.get("bootstrap") is not None and r["bootstrap"]["seed"] == 12345678901234567890,
                  f"{r['analysis']} {r['locus']}: bootstrap {r.get('bootstrap')}")
    same_numbers(page, ordered)
finally:
    shutil.rmtree(work)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
