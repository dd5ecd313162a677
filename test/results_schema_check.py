#!/usr/bin/env python3
"""Every JSON line the batch mode writes is valid against docs/results.schema.json:
both programs on every bundled data file with every analysis (its trees and
saves, the warnings of a fixture near saturation and of a nearly singular
covariance matrix, the multiple-testing line that ends each run), the failures (a data file that cannot be read, distances that cannot
be computed, a variance that is not positive), and every *.jsonl a folder of
earlier runs holds (the guide's commands leave theirs there).

Usage: results_schema_check.py SOURCE_DIR BIN_DIR [FOLDER...]
       results_schema_check.py SOURCE_DIR --folders FOLDER...  (the folders' files only)
Exit status 77 (skipped) without python3-jsonschema."""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: the results are not validated")
    sys.exit(77)

src, bindir = Path(sys.argv[1]), Path(sys.argv[2])
folders_only = sys.argv[2] == "--folders"
schema = json.loads((src / "docs/results.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = 0
lines = 0


def validate(text, where):
    global failures, lines
    for n, line in enumerate(text.splitlines(), 1):
        lines += 1
        errors = sorted(validator.iter_errors(json.loads(line)), key=lambda e: list(e.path))
        for e in errors[:3]:
            failures += 1
            print("%s:%d: %s at %s" % (where, n, e.message, "/".join(map(str, e.path))))


def run(prog, args, cwd):
    done = subprocess.run([str(bindir / prog), "--log", "out.log", "--force", "--results", "-", *args],
                          cwd=cwd, capture_output=True, text=True, check=False)
    if done.returncode not in (0, 1):
        global failures
        failures += 1
        print("%s %s: exit status %d: %s" % (prog, " ".join(args), done.returncode, done.stderr))
    return done.stdout


ANALYSES = ["--clusters", "1;2;3;4", "--four-cluster", "--interior-branch", "1", "--interior-branch", "2",
            "--interior-branch", "3", "--clusters", "1;2;3", "--relative-rate", "--clusters", "1;2+3;4", "--between"]

data_files = sorted(src.glob("examples/*.txt")) + [src / "test/sessions/data" / n for n in
                                                   ("dist_plain.txt", "dist_morvel.txt", "nuc_small.txt",
                                                    "prot_small.txt")] + \
    [src / "test/data/pvalues" / n for n in ("near_saturation.txt", "near_singular.txt")]
with tempfile.TemporaryDirectory() as work:
    for prog in () if folders_only else ("trevanta", "trev486"):
        for path in data_files:
            kind = path.read_text(encoding="latin-1").split("\n")[1].strip().lower()
            method = ([] if kind.startswith("dist") else ["--method", "poisson"] if kind.startswith("prot")
                      else ["--method", "k2p-gamma", "--alpha", "0.5"])
            save = ["--save", "s.dist"] if method else []
            validate(run(prog, ["--data", str(path), *method, *ANALYSES, *save], work), "%s %s" % (prog, path.name))
        # The methods with base frequencies, LogDet and Kimura's protein distance, with either
        # frequencies and deletion.
        nucleotide, protein = src / "examples/woodmouse15_cytb.txt", src / "test/sessions/data/prot_small.txt"
        for method in (["t92"], ["tn93", "--base-frequencies", "all"], ["tn93-gamma", "--alpha", "0.5"],
                       ["f84", "--deletion", "complete"], ["logdet", "--deletion", "complete"]):
            validate(run(prog, ["--data", str(nucleotide), "--method", *method, *ANALYSES], work),
                     "%s %s %s" % (prog, nucleotide.name, " ".join(method)))
        validate(run(prog, ["--data", str(protein), "--method", "kimura-protein", *ANALYSES], work),
                 prog + " kimura-protein")
        # The bootstrap: replicates excluded (the birds saturate some), one replicate (no SE).
        for path, count in ((src / "examples/primates_rodents_birds.txt", "30"),
                            (src / "examples/hominoid5_mtdna.txt", "1")):
            validate(run(prog, ["--data", str(path), "--method", "k2p", *ANALYSES, "--bootstrap", count,
                                "--seed", "3"], work), "%s %s --bootstrap %s" % (prog, path.name, count))
        # Loci: the whole data's lines, each locus's, a locus too short for the four-cluster
        # analysis, and the concordance, with a bootstrap.
        (Path(work) / "loci.txt").write_text("DNA, head = 1-300\nDNA, rest = 301-893\nDNA, tail = 894-895\n")
        validate(run(prog, ["--data", str(src / "examples/hominoid5_mtdna.txt"), "--method", "k2p", *ANALYSES,
                            "--partitions", "loci.txt", "--bootstrap", "5"], work), prog + " --partitions")
        # The failures: no data file, saturated distances, clusters the data lacks.
        validate(run(prog, ["--data", "missing.txt", "--method", "k2p", *ANALYSES], work), prog + " missing.txt")
        validate(run(prog, ["--data", str(src / "test/sessions/data/saturated.txt"), "--method", "jc", *ANALYSES,
                            "--save", "s.dist"], work), prog + " saturated.txt")
    for folder in sys.argv[3:]:
        for path in sorted(Path(folder).rglob("*.jsonl")):
            validate(path.read_text(encoding="utf-8", errors="replace"), str(path))

print("%d JSON lines checked against docs/results.schema.json, %d failures" % (lines, failures))
sys.exit(1 if failures or (lines == 0 and not folders_only) else 0)
