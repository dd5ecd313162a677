#!/usr/bin/env python3
"""The formulas of the guide's chapter "Methods", checked against the programs.

An implementation of its own, written from the chapter's formulas and not
from the program's code: the distance of every method with its variance, the
covariance of two distances with missing sites, the group sums and their
covariance matrix, the cluster averages, the four-cluster S differences and
the probability of the three S-values, the interior branch, the relative rate
test, the between-cluster table and the CP table; the p-values, 95% intervals,
Holm's adjustment and the warnings' saturation index, sites and correlation.  It is compared with the
distance files that the built programs save and with their JSON results, on
the bundled alignments (one with missing bases) and a protein alignment with
gaps made from one of them.

Usage: methods_check.py BIN_DIR EXAMPLES_DIR
"""
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

failures = []


def check(what, got, want, tol, source="the program gives"):
    if not (abs(got - want) <= tol):
        failures.append(f"{what}: {source} {got!r}, the guide {want!r}")


def same(what, got, want):
    if got != want:
        failures.append(f"{what}: the program gives {got!r}, the guide {want!r}")


# --- Reading the files -------------------------------------------------------


def read_sequences(path):
    """Sequences (a code per site, None where missing), the group of each, the group count."""
    lines = open(path, encoding="latin-1").read().splitlines()
    protein = lines[1].strip().lower().startswith("prot")
    groups, rows, order = [], [], []
    for line in lines[3:]:
        if line.startswith("#"):
            g = line[line.index("{") + 1 : line.index("}")].lower()
            if g not in order:
                order.append(g)
            groups.append(order.index(g))
            rows.append([])
        elif rows:
            rows[-1].extend(c.upper() for c in line if c.isalpha() or c in "-?")

    def code(c):
        if protein:
            return c if c.isalpha() and c not in "BJOUXZ" else None
        c = "T" if c == "U" else c
        return c if c in "ACGT" else None

    sites = int(lines[2].split()[1])  # the declared count: letters beyond it are not read
    return protein, [[code(c) for c in r[:sites]] for r in rows], groups, len(order)


def read_distances(path):
    """Group sizes, the group sums and their covariance matrix (lower triangle) of a distance file."""
    lines = open(path, encoding="latin-1").read().split("\n")
    _, populations, multiplier = lines[2].split()[:3]
    populations, multiplier = int(populations), float(multiplier)
    sizes = [int(lines[3 + i].split()[-1]) for i in range(populations)]
    numbers = [float(t) for t in " ".join(lines[3 + populations :]).split()]
    k = populations * (populations - 1) // 2
    sums, rest = numbers[:k], numbers[k:]
    matrix, i = [[0.0] * k for _ in range(k)], 0
    for row in range(k):
        for col in range(row + 1):
            matrix[row][col] = rest[i] / multiplier
            i += 1
    return sizes, sums, matrix


def pair_index(a, b):
    hi, lo = max(a, b), min(a, b)
    return hi * (hi - 1) // 2 + lo


# --- The distance of two sequences and the covariance of two distances --------

TRANSITIONS = ({"A", "G"}, {"C", "T"})


def kind(a, b, protein):
    """0 the same, 1 a transition, 2 a transversion (any difference for proteins)."""
    if a == b:
        return 0
    return 2 if protein or {a, b} not in TRANSITIONS else 1


def estimate(code, protein, alpha, x, y):
    L = ts = tv = 0
    for a, b in zip(x, y):
        if a is None or b is None:
            continue
        L += 1
        k = kind(a, b, protein)
        ts += k == 1
        tv += k == 2
    p, P, Q = (ts + tv) / L, ts / L, tv / L
    e = {"L": L, "p": p, "P": P, "Q": Q}
    if protein:
        if code == 10:
            e.update(d=p, V=p * (1 - p) / L, der=1.0)
        elif code == 20:
            e.update(d=-math.log(1 - p), V=p / (L * (1 - p)), der=1 / (1 - p))
        else:
            e.update(d=alpha * ((1 - p) ** (-1 / alpha) - 1), V=p / (L * (1 - p) ** (2 / alpha + 1)),
                     der=(1 - p) ** -(1 / alpha + 1))
        return e
    f = 1 - 4 * p / 3
    if code == 10:
        e.update(d=p, V=p * (1 - p) / L, der=1.0)
    elif code == 11:
        e.update(d=Q, V=Q * (1 - Q) / L, der=1.0, p=Q)
    elif code == 20:
        e.update(d=-(3 / 4) * math.log(f), V=p * (1 - p) / (L * f * f), der=1 / f)
    elif code == 21:
        e.update(d=(3 / 4) * alpha * (f ** (-1 / alpha) - 1), V=p * (1 - p) * f ** (-2 * (1 / alpha + 1)) / L,
                 der=f ** -(1 / alpha + 1))
    elif code == 31:
        g = 1 - 2 * Q
        e.update(d=-(1 / 2) * math.log(g), V=Q * (1 - Q) / (L * g * g), der=1 / g, p=Q)
    else:
        a1, a2 = 1 - 2 * P - Q, 1 - 2 * Q
        if code == 30:
            d, c1, c2 = -(1 / 2) * math.log(a1) - (1 / 4) * math.log(a2), 1 / a1, 1 / a2
        else:
            d = (alpha / 2) * (a1 ** (-1 / alpha) + (1 / 2) * a2 ** (-1 / alpha) - 3 / 2)
            c1, c2 = a1 ** (-1 / alpha - 1), a2 ** (-1 / alpha - 1)
        c3 = (c1 + c2) / 2
        e.update(d=d, V=(c1 * c1 * P + c3 * c3 * Q - (c1 * P + c3 * Q) ** 2) / L, c1=c1, c3=c3)
    return e


def covariance(code, protein, e1, e2, x, y, u, w):
    L12, joint = 0, {}
    for a, b, c, d in zip(x, y, u, w):
        if None in (a, b, c, d):
            continue
        L12 += 1
        key = (kind(a, b, protein), kind(c, d, protein))
        joint[key] = joint.get(key, 0) + 1
    if L12 == 0:
        return 0.0
    share = L12 / (e1["L"] * e2["L"])
    f = lambda k1, k2: joint.get((k1, k2), 0) / L12
    if not protein and code in (30, 32):
        P1, Q1, P2, Q2 = e1["P"], e1["Q"], e2["P"], e2["Q"]
        return (e1["c1"] * e2["c1"] * (f(1, 1) - P1 * P2) + e1["c1"] * e2["c3"] * (f(1, 2) - P1 * Q2)
                + e1["c3"] * e2["c1"] * (f(2, 1) - Q1 * P2) + e1["c3"] * e2["c3"] * (f(2, 2) - Q1 * Q2)) * share
    if not protein and code in (11, 31):
        p12 = f(2, 2)
    else:
        p12 = sum(n for (k1, k2), n in joint.items() if k1 and k2) / L12
    return e1["der"] * e2["der"] * (p12 - e1["p"] * e2["p"]) * share


def group_sums(path, code, alpha):
    protein, rows, groups, count = read_sequences(path)
    k = count * (count - 1) // 2
    sums, matrix = [0.0] * k, [[0.0] * k for _ in range(k)]
    pairs = [(r, s) for r in range(1, len(rows)) for s in range(r) if groups[r] != groups[s]]
    est = {rs: estimate(code, protein, alpha, rows[rs[0]], rows[rs[1]]) for rs in pairs}
    for i, (r, s) in enumerate(pairs):
        g = pair_index(groups[r], groups[s])
        sums[g] += est[(r, s)]["d"]
        matrix[g][g] += est[(r, s)]["V"]
        for m, q in pairs[:i]:
            h = pair_index(groups[m], groups[q])
            c = covariance(code, protein, est[(r, s)], est[(m, q)], rows[r], rows[s], rows[m], rows[q])
            if h == g:
                matrix[g][g] += 2 * c
            else:
                matrix[max(g, h)][min(g, h)] += c
    return sums, matrix


# --- The analyses --------------------------------------------------------------


def single(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def table_cp(z):
    z = abs(single(z))
    row = 349
    while row > 0 and single(row / 100) > z:
        row -= 1
    phi = round(0.5 * math.erfc(-(row / 100) / math.sqrt(2)) * 1e4) / 1e4
    return single((single(phi) - 0.5) * 2)


class Clusters:
    """Cluster sums d_XY, their covariances and the averages D_XY of clusters of groups."""

    def __init__(self, sizes, sums, matrix, clusters):
        cov = lambda a, b: matrix[max(a, b)][min(a, b)]
        self.n = [sum(sizes[g] for g in c) for c in clusters]
        self.keys = [(x, y) for x in range(len(clusters)) for y in range(x)]
        members = {k: [pair_index(a, b) for a in clusters[k[0]] for b in clusters[k[1]]] for k in self.keys}
        self.d = {k: sum(sums[i] for i in members[k]) for k in self.keys}
        self.cov = {(k, l): sum(cov(i, j) for i in members[k] for j in members[l]) for k in self.keys
                    for l in self.keys}

    def D(self, x, y):
        k = (max(x, y), min(x, y))
        return self.d[k] / (self.n[x] * self.n[y])

    def combination(self, weights):
        """A statistic Σ w D_XY with its variance, the weights given on the averages."""
        c = {k: weights.get(k, 0.0) / (self.n[k[0]] * self.n[k[1]]) for k in self.keys}
        value = sum(c[k] * self.d[k] for k in self.keys)
        return value, sum(c[k] * c[l] * self.cov[(k, l)] for k in self.keys for l in self.keys), c


def four_cluster(c):
    A, B, C, D = c.n
    AB, AC, BC, AD, BD, CD = (1, 0), (2, 0), (2, 1), (3, 0), (3, 1), (3, 2)
    s1, s2, s3 = A * B + C * D, A * C + B * D, A * D + B * C
    w = {
        12: {AB: s1 / ((A + C) * (B + D)), AC: -s2 / ((A + B) * (C + D)),
             AD: s3 * (A - D) * (C - B) / ((A + B) * (A + C) * (B + D) * (C + D))},
        13: {AB: s1 / ((A + D) * (B + C)), AC: s2 * (A - C) * (D - B) / ((A + B) * (A + D) * (B + C) * (C + D)),
             AD: -s3 / ((A + B) * (C + D))},
        23: {AB: s1 * (A - B) * (D - C) / ((A + C) * (A + D) * (B + C) * (B + D)), AC: s2 / ((A + D) * (B + C)),
             AD: -s3 / ((A + C) * (B + D))},
    }
    for s in w.values():  # the partner pair of each pair has the same weight
        s[CD], s[BD], s[BC] = s[AB], s[AC], s[AD]
    out = {s: c.combination({k: v / 2 for k, v in w[s].items()}) for s in w}
    S = {s: out[s][0] for s in out}
    best = 1 if S[12] < 0 and S[13] < 0 else 2 if S[12] > 0 and S[23] < 0 else 3 if S[13] > 0 and S[23] > 0 else 0
    three = Q = r = None
    if best:
        a_, b_ = {1: (12, 13), 2: (12, 23), 3: (13, 23)}[best]
        a, va, ca = out[a_]
        b, vb, cb = out[b_]
        r = sum(ca[k] * cb[l] * c.cov[(k, l)] for k in c.keys for l in c.keys) / math.sqrt(va * vb)
        Q = (a * a / va + b * b / vb - 2 * r * a * b / math.sqrt(va * vb)) / (1 - r * r)
        three = 1 - math.exp(-Q / 2)
    return S, {s: math.sqrt(out[s][1]) for s in out}, best, three, Q, r


def interior_branch(c, tree):
    A, E, F, G = [(0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2)][tree - 1]
    nA, nE, nF, nG = (c.n[i] for i in (A, E, F, G))
    key = lambda x, y: (max(x, y), min(x, y))
    across = 2 * (nA + nE) * (nF + nG)
    w = {key(A, E): -1 / 2, key(F, G): -1 / 2,
         key(A, F): (nE * nF + nA * nG) / across, key(E, G): (nE * nF + nA * nG) / across,
         key(A, G): (nA * nF + nE * nG) / across, key(E, F): (nA * nF + nE * nG) / across}
    b, v, _ = c.combination(w)
    return b, math.sqrt(v)


def relative_rate(c):
    nA, nB, nC = c.n
    La = (c.D(1, 0) + c.D(2, 0) - c.D(2, 1)) / 2
    Lb = (c.D(1, 0) + c.D(2, 1) - c.D(2, 0)) / 2
    AC, BC = (2, 0), (2, 1)
    var = (c.cov[(AC, AC)] / (nA * nC) ** 2 + c.cov[(BC, BC)] / (nB * nC) ** 2
           - 2 * c.cov[(AC, BC)] / (nA * nB * nC * nC))
    return La, Lb, math.sqrt(var)


# --- p-values, intervals, Holm's adjustment, the warnings --------------------------

Z975 = 1.959963984540054
SATURATION_LIMIT, FEW_SITES_LIMIT, CORRELATION_LIMIT = 0.35, 200, 0.99


def upper_tail(z):
    """1 - Φ(z)."""
    return 0.5 * math.erfc(z / math.sqrt(2))


def check_normal_test(what, got, x, se):
    """The two-sided p-value 2(1 - Φ(|x| / SE)) and the interval x -/+ 1.96 SE."""
    check(f"{what}: p", got["p"], 2 * upper_tail(abs(x) / se), 1e-12)
    check(f"{what}: 95% interval, low", got["ci95"][0], x - Z975 * se, 1e-12)
    check(f"{what}: 95% interval, high", got["ci95"][1], x + Z975 * se, 1e-12)


def holm(p):
    """p(i) of the ascending order adjusted to the largest (m - j + 1) p(j), j <= i, at most 1."""
    order = sorted(range(len(p)), key=lambda i: p[i])
    m = len(p)
    return {i: min(1.0, max((m - j) * p[order[j]] for j in range(rank + 1))) for rank, i in enumerate(order)}


def pair_warnings(path, code, clusters):
    """The saturation and few-sites warnings of the group pairs between two clusters, in the
    order of the pairs: (kind, the two groups, value)."""
    protein, rows, groups, count = read_sequences(path)
    level = 19 / 20 if protein else 1 / 2 if code in (11, 31) else 3 / 4
    cluster_of = {g: k for k, c in enumerate(clusters) for g in c}
    out = []
    for a in range(1, count):
        for b in range(a):
            if cluster_of.get(a) is None or cluster_of.get(b) is None or cluster_of[a] == cluster_of[b]:
                continue
            pairs = [estimate(code, protein, 0, rows[r], rows[s]) for r in range(len(rows))
                     for s in range(len(rows)) if groups[r] == a and groups[s] == b]
            index = math.sqrt(max(e["V"] for e in pairs)) / level
            fewest = min(e["L"] for e in pairs)
            if index > SATURATION_LIMIT:
                out.append(("saturation", (b, a), index))
            if fewest < FEW_SITES_LIMIT:
                out.append(("few-sites", (b, a), fewest))
    return out


# --- The runs --------------------------------------------------------------------


def run(program, args, cwd):
    r = subprocess.run([program] + args, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{os.path.basename(program)} {' '.join(args)}: exit status {r.returncode}\n{r.stderr}")
    return r.stdout


def compare_sums(what, program_file, sums, matrix):
    _, got_sums, got_matrix = read_distances(program_file)
    for i, (g, w) in enumerate(zip(got_sums, sums)):
        check(f"{what}: distance sum {i}", g, w, 1e-6)  # six decimals in the file
    scale = max(abs(v) for row in matrix for v in row)
    for i, row in enumerate(matrix):
        for j in range(i + 1):
            check(f"{what}: covariance ({i}, {j})", got_matrix[i][j], row[j], 1e-10 * scale)


def protein_with_gaps(source, target):
    """The first 300 sites of a protein alignment, 5% of them made gaps or missing."""
    lines = open(source, encoding="latin-1").read().split("\n")
    records = []
    for line in lines[3:]:
        if line.startswith("#"):
            records.append([line, ""])
        elif records:
            records[-1][1] += line.strip()
    rng = random.Random(1)
    out = [lines[0], lines[1], f"{len(records)} 300"]
    for head, seq in records:
        seq = [c if rng.random() >= 0.05 else rng.choice("-?") for c in seq[:300]]
        out += [head, "".join(seq)]
    open(target, "w", encoding="latin-1").write("\n".join(out) + "\n")


def main():
    bin_dir, examples = (os.path.abspath(a) for a in sys.argv[1:3])
    programs = [os.path.join(bin_dir, p) for p in ("trevanta", "trev486")]
    with tempfile.TemporaryDirectory() as work:
        check_all(programs, examples, work)
    for f in failures:
        print(f)
    print(f"the methods and the analyses checked: {len(failures)} differences")
    sys.exit(1 if failures else 0)


def check_all(programs, examples, work):
    protein = os.path.join(work, "protein.txt")
    protein_with_gaps(os.path.join(examples, "chloroplast19_protein.txt"), protein)
    alpha = 0.7
    cases = [(os.path.join(examples, "woodmouse15_cytb.txt"), code) for code in (10, 11, 20, 21, 30, 31, 32)]
    cases += [(protein, code) for code in (10, 20, 21)]
    for data, code in cases:
        sums, matrix = group_sums(data, code, alpha)
        for program in programs:
            saved = os.path.join(work, "saved.dist")
            args = ["--data", data, "--log", "x.log", "--method", str(code), "--save", saved, "--force"]
            run(program, args + (["--alpha", str(alpha)] if code in (21, 32) else []), work)
            compare_sums(f"{os.path.basename(program)} {os.path.basename(data)} method {code}", saved, sums, matrix)

    # The analyses, on the Kimura distances of the Laurasiatherian mammals with
    # clusters of several groups of unequal sizes.
    dist = os.path.join(work, "laurasiatherian.dist")
    run(programs[0], ["--data", os.path.join(examples, "laurasiatherian47.txt"), "--log", "x.log", "--method", "k2p",
                      "--save", dist, "--force"], work)
    sizes, sums, matrix = read_distances(dist)
    four = [[1, 2], [4, 5], [6, 7], [9, 10]]
    three = [[1, 2], [4, 5], [11]]
    many = [[0], [1, 2], [4, 5], [11]]
    lines = lambda cl: ";".join("+".join(str(g + 1) for g in c) for c in cl)
    c4, c3, cm = (Clusters(sizes, sums, matrix, cl) for cl in (four, three, many))
    S, se, best, three_cp, Q, _ = four_cluster(c4)
    family = [2 * upper_tail(abs(S[s]) / se[s]) for s in (12, 13, 23)]
    family += [upper_tail(interior_branch(c4, tree)[0] / interior_branch(c4, tree)[1]) for tree in (1, 2, 3)]
    La, Lb, rr_se = relative_rate(c3)
    family.append(2 * upper_tail(abs(La - Lb) / rr_se))
    adjusted = holm(family)
    for program in programs:
        name = os.path.basename(program)
        out = run(program, ["--data", dist, "--log", "y.log", "--force", "--clusters", lines(four), "--four-cluster",
                            "--interior-branch", "1", "--interior-branch", "2", "--interior-branch", "3",
                            "--clusters", lines(three), "--relative-rate", "--clusters", lines(many), "--between",
                            "--results", "-"], work)
        results = [json.loads(line) for line in out.splitlines()]
        f = results[0]
        for i, s in enumerate((12, 13, 23)):
            got = f["s_differences"][i]
            check(f"{name}: S{s}", got["difference"], S[s], 1e-12)
            check(f"{name}: SE of S{s}", got["se"], se[s], 1e-12)
            check(f"{name}: CP of S{s}", got["cp"], table_cp(abs(S[s]) / se[s]), 0)
            check_normal_test(f"{name}: S{s}", got, S[s], se[s])
        check(f"{name}: best tree", f["best_tree"], best, 0)
        check(f"{name}: CP of the three S-values", f["three_s_values_cp"], three_cp, 1e-12)
        check(f"{name}: chi-square of the three S-values", f["three_s_values_chi_square"], Q, 1e-9 * Q)
        check(f"{name}: p of the three S-values", f["three_s_values_p"], math.exp(-Q / 2), 1e-12)
        for tree in (1, 2, 3):
            b, b_se = interior_branch(c4, tree)
            got = results[tree]
            check(f"{name}: interior branch of tree {tree}", got["interior_branch"], b, 1e-12)
            check(f"{name}: its SE", got["se"], b_se, 1e-12)
            if b > 0:
                check(f"{name}: its CP", got["cp"], table_cp(b / b_se), 0)
            check_normal_test(f"{name}: interior branch of tree {tree}", got, b, b_se)
            check(f"{name}: its one-sided p", got["p_one_sided"], upper_tail(b / b_se), 1e-12)
        got = results[4]
        check(f"{name}: La", got["la"], La, 1e-12)
        check(f"{name}: Lb", got["lb"], Lb, 1e-12)
        check(f"{name}: SE of La - Lb", got["se"], rr_se, 1e-12)
        check(f"{name}: CP of Z", got["cp"], table_cp(abs(La - Lb) / rr_se), 0)
        check_normal_test(f"{name}: La - Lb", got, La - Lb, rr_se)
        for entry in results[5]["table"]:
            x, y = entry["row"] - 1, entry["column"] - 1
            n = cm.n[x] * cm.n[y]
            check(f"{name}: W {x + 1},{y + 1}", entry["distance"], cm.D(x, y), 1e-12)
            check(f"{name}: its SE", entry["se"], math.sqrt(cm.cov[((x, y), (x, y))]) / n, 1e-12)
        tests = results[-1]["families"][0]["tests"] if results[-1]["families"] else []
        check(f"{name}: tests in Holm's family", len(tests), len(family), 0)
        for i, t in enumerate(tests[: len(family)]):
            check(f"{name}: family test {i + 1} ({t['test']}): its line", t["line"], [1, 1, 1, 2, 3, 4, 5][i], 0)
            check(f"{name}: family test {i + 1} ({t['test']}): p", t["p"], family[i], 1e-12)
            check(f"{name}: family test {i + 1} ({t['test']}): Holm's p", t["p_holm"], adjusted[i], 1e-12)

    # The warnings, on the 96 sites of the illustrative file: every pair of
    # groups over fewer than 200 sites, the birds near saturation, the two
    # differences with the best tree too correlated for the three S-values.
    data = os.path.join(examples, "primates_rodents_birds.txt")
    clusters = [[0], [2], [4], [5]]
    _, _, groups, count = read_sequences(data)
    sizes = [groups.count(g) for g in range(count)]
    sums, matrix = group_sums(data, 20, 0)
    *_, r = four_cluster(Clusters(sizes, sums, matrix, clusters))
    want = pair_warnings(data, 20, clusters)
    for program in programs:
        name = os.path.basename(program)
        out = run(program, ["--data", data, "--log", "z.log", "--force", "--method", "jc", "--clusters",
                            lines(clusters), "--four-cluster", "--results", "-"], work)
        f = json.loads(out.splitlines()[0])
        names = {c[0]: g for c, g in zip(f["clusters"], (0, 2, 4, 5))}
        got = [(w["kind"], tuple(names[n] for n in w["groups"]), w["value"]) for w in f["warnings"]
               if w["kind"] in ("saturation", "few-sites")]
        check(f"{name}: warnings of the group pairs", len(got), len(want), 0)
        for (kind, pair, value), (w_kind, w_pair, w_value) in zip(got, want):
            same(f"{name}: warning {w_kind} of groups {w_pair}: its kind", kind, w_kind)
            same(f"{name}: warning {w_kind} of groups {w_pair}: its groups", pair, w_pair)
            check(f"{name}: warning {w_kind} of groups {w_pair}: its value", value, w_value, 1e-9)
        refused = [w for w in f["warnings"] if w["kind"] == "three-s-refused"]
        check(f"{name}: three S-values refused", len(refused), 1 if abs(r) > CORRELATION_LIMIT else 0, 0)
        for w in refused:
            check(f"{name}: the correlation of the refusal", w["value"], r, 1e-9)
        same(f"{name}: no p of the three S-values", f["three_s_values_p"] is None, abs(r) > CORRELATION_LIMIT)

    # The values of the table that the chapter prints, from the lookup that
    # gave the programs' CPs above.
    for z, cp in ((0, 0), (0.5, 0.383), (1.0, 0.6826), (1.5279, 0.8714), (1.64, 0.899), (1.65, 0.901), (1.96, 0.95),
                  (1.959, 0.9488), (2.0, 0.9544), (2.58, 0.9902), (3.0, 0.9974), (3.49, 0.9996), (10, 0.9996)):
        check(f"CP of {z}", table_cp(z), cp, 1e-7, "the table lookup gives")



if __name__ == "__main__":
    main()
