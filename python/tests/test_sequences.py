"""Sequences in memory and foreign alignments read as the data files they
stand for, and analyses in threads side by side."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import trevanta
from conftest import ROOT


def fasta(path):
    names, sequences = [], []
    for line in path.read_text().splitlines():
        if line.startswith(">"):
            names.append(line[1:].split()[0])
            sequences.append("")
        elif line.strip():
            sequences[-1] += line.strip()
    return names, sequences


def group_table(path):
    rows = [line.split("\t") for line in path.read_text().splitlines()[1:] if line.strip()]
    return {name: group for name, group in rows}


def same_distances(a, b):
    da, db = a.distances(), b.distances()
    return all(np.array_equal(getattr(da, f), getattr(db, f)) for f in ("pairs", "sums", "averages", "covariance"))


@pytest.mark.parametrize("stem, data_type, method", [
    ("hominoid5_mtdna", "dna", "k2p"),
    ("woodmouse15_cytb", "nucleotide", "jc"),
    ("chloroplast19_protein", "protein", "poisson"),
])
def test_sequences_and_imports_read_as_the_example_files(stem, data_type, method):
    example = trevanta.read_file(str(ROOT / "examples" / (stem + ".txt")), method=method)
    names, sequences = fasta(ROOT / "examples" / (stem + ".fasta"))
    table = group_table(ROOT / "examples" / (stem + ".groups.tsv"))
    memory = trevanta.from_sequences(names, [table[n] for n in names], sequences, data_type=data_type,
                                     title=example.title, method=method)
    imported = trevanta.import_alignment(str(ROOT / "examples" / (stem + ".fasta")),
                                         groups=str(ROOT / "examples" / (stem + ".groups.tsv")),
                                         title=example.title, method=method)
    for a in (memory, imported):
        assert (a.title, a.data_type, a.otu_count, a.site_count, a.group_names, a.group_sizes) == (
            example.title, example.data_type, example.otu_count, example.site_count, example.group_names,
            example.group_sizes)
        assert same_distances(a, example)
        assert a.saved_text() == example.saved_text()


def test_import_by_expression_and_its_text():
    path = str(ROOT / "examples/hominoid5_mtdna.fasta")
    text = trevanta.import_text(path, group_regex="^(.+)$", title="Hominoids")
    assert text.splitlines()[:3] == ["Hominoids", "DNA", "5 895"]
    by_name = trevanta.import_alignment(path, group_regex="^(.+)$", method="k2p")
    assert by_name.title == "hominoid5_mtdna.fasta"  # the input's name, as trevanta-import writes it
    example = trevanta.read_file(str(ROOT / "examples/hominoid5_mtdna.txt"), method="k2p")
    assert by_name.group_names == example.group_names
    assert same_distances(by_name, example)
    # The saved computation never replaces the alignment.
    with pytest.raises(trevanta.Error, match="is the data file"):
        by_name.save(path, force=True)


def test_names_outside_ascii_are_kept():
    a = trevanta.from_sequences(["Müller", "b", "c", "d"], ["Ärzte", "±", "C", "d"],
                                ["ACGT", "ACGA", "ACTT", "GCGT"], title="Souris à Genève", method="p")
    assert a.title == "Souris à Genève"
    # The reader keeps group names in lower case (ASCII letters only, as it compares them).
    assert a.group_names == ["Ärzte", "±", "c", "d"]
    assert a.between().clusters[1] == ["±"]


def test_threads_give_the_same_numbers_in_parallel():
    files = ["laurasiatherian47.txt", "chloroplast19_protein.txt", "woodmouse15_cytb.txt", "hominoid5_mtdna.txt"]
    methods = {"chloroplast19_protein.txt": ("poisson-gamma", 0.75)}

    def run(name, threads):
        method, alpha = methods.get(name, ("k2p-gamma", 0.5))
        a = trevanta.read_file(str(ROOT / "examples" / name), method=method, alpha=alpha, threads=threads)
        d = a.distances()
        return d.sums, d.covariance, a.between().as_dict()

    serial = [run(name, 1) for name in files]
    with ThreadPoolExecutor(max_workers=4) as pool:
        parallel = list(pool.map(lambda name: run(name, 3), files * 2))
    for (sums, covariance, four), (psums, pcovariance, pfour) in zip(serial * 2, parallel):
        assert np.array_equal(sums, psums) and np.array_equal(covariance, pcovariance) and four == pfour
    # One analysis shared by threads: its calls take turns.
    shared = trevanta.read_file(str(ROOT / "examples/laurasiatherian47.txt"))
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda m: (shared.set_method(m), shared.between()), ["jc", "k2p"] * 4))
    assert all(r[1].otus == 47 for r in results)
