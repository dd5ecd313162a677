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

The inference beside the CPs: each S difference's, interior branch's and
La - Lb's p-value and 95% interval, the interior branch's one-sided p and
the three S-values' chi-square are on the page as the JSON gives them and
as the normal distribution gives them from the estimates and their SEs;
the "Multiple testing (Holm)" table holds each locus's family in the
order run, each row linked to its analysis' section, its p-values those of
the results' last line and of Holm's step-down recomputed here.  A run on
150 sites (fewer than an OTU pair needs) shows its warnings under the
analyses.

Without a browser the test is skipped (77), except in CI (CI=true), where a
missing browser is a failure.

Usage: html_report_check.py BIN_DIR EXAMPLES_DIR"""
import hashlib
import html.parser
import json
import math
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
        self.numbers = []   # each section's number in the run (None: no analysis of its own)
        self.holm_rows = []  # the analysis number of each row of the Holm tables
        self.warning_lists = 0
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
            m = re.fullmatch(r"analysis-(\d+)", a.get("id", ""))
            self.numbers.append(int(m.group(1)) if m else None)
        if tag == "tr" and "data-analysis-number" in a:
            self.holm_rows.append(int(a["data-analysis-number"]))
        if tag == "div" and "warnings" in a.get("class", "").split():
            self.warning_lists += 1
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


NOT_SHOWN = re.compile(r"^(schema_version|(bootstrap\.)?s_differences\.\d\.trees\.\d|table\.\d+\.(row|column)"
                       r"|families\.\d+\.tests\.\d+\.line)$")
Z975 = 1.959963984540054
TOPOLOGY = ["((A,B),(C,D))", "((A,C),(B,D))", "((A,D),(B,C))"]


def upper_tail(z):
    return 0.5 * math.erfc(z / math.sqrt(2))


def close(a, b):
    return a is not None and b is not None and abs(a - b) <= 1e-12 + 1e-9 * abs(b)


def shown_value(fields, f):
    v = fields.get(f, (None, ""))[0]
    return None if v is None else float(v)


def holm(p):
    order = sorted(range(len(p)), key=lambda i: p[i])
    out, running = [0.0] * len(p), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(p) - rank) * p[i]))
        out[i] = running
    return out


def inference(page, results):
    """The p-values and intervals from each estimate and its SE, and Holm's
    families from the analyses' p-values in the order run."""
    families = {}
    for (kind, fields), r, number in zip(page.sections, results, page.numbers):
        tests = []
        if kind == "four-cluster":
            for x, (i, j) in enumerate(((0, 1), (0, 2), (1, 2))):
                d, se = r["s_differences"][x]["difference"], r["s_differences"][x]["se"]
                p = min(1.0, 2 * upper_tail(abs(d / se)))
                at = f"s_differences.{x}."
                check(close(shown_value(fields, at + "p"), p), f"four-cluster {at}p {fields.get(at + 'p')} for {p}")
                check(close(shown_value(fields, at + "ci95.0"), d - Z975 * se) and
                      close(shown_value(fields, at + "ci95.1"), d + Z975 * se), f"four-cluster {at}ci95")
                tests.append((f"{TOPOLOGY[i]} - {TOPOLOGY[j]}", p))
            q = shown_value(fields, "three_s_values_chi_square")
            check(q is None or close(shown_value(fields, "three_s_values_p"), math.exp(-q / 2)),
                  "four-cluster: the three S-values' p is not exp(-q/2)")
        elif kind == "interior-branch":
            b, se = r["interior_branch"], r["se"]
            one = upper_tail(b / se)
            check(close(shown_value(fields, "p_one_sided"), one), f"interior-branch p_one_sided for {one}")
            check(close(shown_value(fields, "p"), min(1.0, 2 * upper_tail(abs(b / se)))), "interior-branch p")
            check(close(shown_value(fields, "ci95.0"), b - Z975 * se) and
                  close(shown_value(fields, "ci95.1"), b + Z975 * se), "interior-branch ci95")
            tests.append((f"b > 0 in {TOPOLOGY[r['tree'] - 1]}", one))
        elif kind == "relative-rate":
            d, se = r["difference"], r["se"]
            if se is not None and se > 0:
                p = min(1.0, 2 * upper_tail(abs(d / se)))
                check(close(shown_value(fields, "p"), p), f"relative-rate p for {p}")
                check(close(shown_value(fields, "ci95.0"), d - Z975 * se), "relative-rate ci95")
                tests.append(("La - Lb", p))
            else:
                check(fields.get("p", (None, ""))[1] == "\u2014", "relative-rate: a p without an SE")
        for t, p in tests:
            families.setdefault(r.get("locus"), []).append((number, kind, t, p))
    # The whole data's family first, the loci in the order their first
    # analysis ran.
    order = sorted(families, key=lambda locus: (locus is not None, min(n for n, *_ in families[locus])))
    expected = []
    for locus in order:
        tests = sorted(families[locus])
        for (n, kind, t, p), adjusted in zip(tests, holm([p for *_, p in tests])):
            expected.append((locus, n, kind, t, p, adjusted))
    holm_sections = [fields for kind, fields in page.sections if kind == "multiple-testing"]
    check(len(holm_sections) == (1 if expected else 0), f"{len(holm_sections)} Holm sections for {len(expected)} tests")
    if not holm_sections:
        return
    fields = holm_sections[0]
    check(page.holm_rows == [e[1] for e in expected], f"Holm rows {page.holm_rows} against {[e[1] for e in expected]}")
    row, f, previous = 0, -1, object()
    for locus, n, kind, t, p, adjusted in expected:
        if locus != previous:
            f, row, previous = f + 1, 0, locus
        at = f"families.{f}.tests.{row}."
        check(fields.get(at + "analysis", (None, ""))[1] == kind and fields.get(at + "test", (None, ""))[1] == t,
              f"Holm {at}: {fields.get(at + 'analysis')} {fields.get(at + 'test')} against {kind} {t}")
        check(close(shown_value(fields, at + "p"), p) and close(shown_value(fields, at + "p_holm"), adjusted),
              f"Holm {at}: {fields.get(at + 'p')} {fields.get(at + 'p_holm')} against {p} {adjusted}")
        if locus is not None:
            check(fields.get(f"families.{f}.locus", (None, ""))[1] == locus, f"Holm family {f}: locus")
        row += 1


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
    # data: URIs and links within the page only.
    check(not [r for r in page.resources if not r[1].startswith(("data:", "#"))], f"resources: {page.resources}")
    return page


def same_numbers(page, results):
    """Each section's fields hold the JSON's values; every number of the
    section's JSON object is on the page."""
    kinds = [r["analysis"] for r in results]
    check([s[0] for s in page.sections] == kinds, f"sections {[s[0] for s in page.sections]} against {kinds}")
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
    inference(page, [r for r in results if r["analysis"] != "multiple-testing"])
    # Each Holm row names its analysis by the results' line of that
    # analysis: the section of that line's object.
    final = [r for r in results if r["analysis"] == "multiple-testing"]
    check(len(final) == (1 if page.holm_rows else 0), f"{len(final)} Holm lines for {len(page.holm_rows)} rows")
    if final:
        number_of = {id(r): n for r, n in zip(results, page.numbers)}
        rows = [t["line"] for family in final[-1]["families"] for t in family["tests"]]
        check([number_of.get(id(LINES.get(line))) for line in rows] == page.holm_rows,
              f"Holm rows {page.holm_rows} against the results' lines {rows}")


LINES = {}


def batch(work, what, *args):
    """Runs the batch mode in work; a failure ends the check with its message."""
    p = subprocess.run([os.path.join(BIN, "trevanta"), *args], cwd=work, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        print(f"FAIL: {what}:", p.returncode, p.stderr)
        sys.exit(1)


def read_results(path):
    """The results that are on the page (the final Holm line when it has a
    test), each line's object by its 1-based line number in LINES."""
    LINES.clear()
    kept = []
    for n, line in enumerate(open(path), 1):
        r = json.loads(line)
        LINES[n] = r
        if r["analysis"] == "multiple-testing":
            if any(f["tests"] for f in r["families"]):
                kept.append(r)
        elif r.get("error") is None and r["analysis"] != "save":
            kept.append(r)
    return kept


work = tempfile.mkdtemp(prefix="trev-report-")
try:
    # A title and group names with characters HTML must escape.
    text = open(os.path.join(EXAMPLES, "hominoid5_mtdna.txt"), encoding="latin-1").read().split("\n")
    text[0] = "Hominoid <mtDNA> & 'apes' \"five\""
    open(os.path.join(work, "data.txt"), "w", encoding="latin-1").write("\n".join(text))
    ANALYSES = ["--method", "k2p", "--clusters", "1;2;3;4+5", "--four-cluster", "--interior-branch", "1",
                "--interior-branch", "3", "--clusters", "1;2;5", "--relative-rate"]
    batch(work, "the batch run", "--data", "data.txt", "--log", "log.txt", *ANALYSES,
          "--clusters", "1;2;3;4;5", "--between", "--results", "res.json", "--report", "report.html")
    results = read_results(os.path.join(work, "res.json"))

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
    batch(work, "the batch run with loci", "--data", "data.txt", "--log", "log2.txt", *ANALYSES,
          "--bootstrap", "40", "--seed", "12345678901234567890", "--partitions", "parts.txt",
          "--results", "res2.json", "--report", "report.html")
    results = read_results(os.path.join(work, "res2.json"))
    # On the page: the whole data's analyses, each locus's in the order of
    # the file, the concordance tables last.
    loci = []
    for r in results:
        if r.get("locus") is not None and r["locus"] not in loci:
            loci.append(r["locus"])
    check(loci == ["first", "<z\u00e9ro>"], f"loci {loci}")
    ordered = [r for r in results if r.get("locus") is None and r["analysis"] not in ("concordance", "multiple-testing")]
    ordered += [r for locus in loci for r in results if r.get("locus") == locus]
    ordered += [r for r in results if r["analysis"] == "concordance"]
    ordered += [r for r in results if r["analysis"] == "multiple-testing"]
    check(len(ordered) == len(results), "results neither of the whole data nor of a locus")
    page = browse(work)
    check(page.loci[:len(ordered)] == [r.get("locus") for r in ordered] and not any(page.loci[len(ordered):]),
          f"the sections' loci {page.loci}")
    check(sum(r["analysis"] == "concordance" for r in results) == 1, "no concordance line")
    for r in ordered:
        if r["analysis"] in ("four-cluster", "interior-branch", "relative-rate"):
            check(r.get("bootstrap") is not None and r["bootstrap"]["seed"] == 12345678901234567890,
                  f"{r['analysis']} {r['locus']}: bootstrap {r.get('bootstrap')}")
    same_numbers(page, ordered)
    holm_fields = [fields for kind, fields in page.sections if kind == "multiple-testing"]
    check(bool(holm_fields) and "families.2.locus" in holm_fields[0] and len(page.holm_rows) >= 3 * 5,
          f"Holm rows {page.holm_rows}: not a family for the whole data and each locus")

    # 150 sites: every OTU pair is compared over fewer sites than the
    # normal theory wants, and the page says so under each analysis.
    short, sequence = text[:2] + ["5 150"], None
    for line in text[3:]:
        if line.startswith("#"):
            if sequence is not None:
                short.append(sequence[:150])
            short.append(line)
            sequence = ""
        elif sequence is not None:
            sequence += line.strip()
    short.append(sequence[:150])
    open(os.path.join(work, "short.txt"), "w", encoding="latin-1").write("\n".join(short) + "\n")
    os.remove(os.path.join(work, "report.html"))
    batch(work, "the batch run on 150 sites", "--data", "short.txt", "--log", "log3.txt", *ANALYSES,
          "--results", "res3.json", "--report", "report.html")
    results = read_results(os.path.join(work, "res3.json"))
    page = browse(work)
    same_numbers(page, results)
    warned = [r for r in results if r.get("warnings")]
    check(len(warned) == 4 and page.warning_lists == 4, f"{len(warned)} analyses warned, {page.warning_lists} shown")
    for r in warned:
        check(any(w["kind"] == "few-sites" for w in r["warnings"]), f"{r['analysis']}: no few-sites warning")
finally:
    shutil.rmtree(work)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
