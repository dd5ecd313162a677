"""The figures of each analysis in each format: the SVG parses as XML with
the figure's title, the PDF is a whole PDF file, the PNG is the SVG's size
at 300 dots per inch; a bad extension, an unknown figure and a path that
cannot be written raise trevanta.Error and leave no file."""

import math
import struct
import xml.etree.ElementTree as ET

import pytest

import trevanta
from conftest import ROOT

HOMINOID = str(ROOT / "examples/hominoid5_mtdna.txt")
FOUR = "1;2;3;4+5"
SVG = "{http://www.w3.org/2000/svg}"

FIGURES = {
    "trees": (lambda a, p: a.draw_four_cluster(FOUR, p), "Four-cluster analysis: the three trees"),
    "best": (lambda a, p: a.draw_four_cluster(FOUR, p, which="best"), "Four-cluster analysis: best tree"),
    "interior": (lambda a, p: a.draw_interior_branch(FOUR, 3, p), "Interior-branch test: tree ((A,D),(B,C))"),
    "rate": (lambda a, p: a.draw_relative_rate(["1", "2", "5"], p), "Relative rate test: A and B against C"),
    "between": (lambda a, p: a.draw_between(None, p), "Between-cluster distances"),
}


@pytest.fixture(scope="module")
def analysis():
    return trevanta.read_file(HOMINOID, method="k2p")


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize("name", FIGURES)
def test_each_figure_in_each_format(analysis, tmp_path, name):
    draw, title = FIGURES[name]
    for ext in ("svg", "pdf", "png"):
        draw(analysis, tmp_path / ("fig." + ext))
    root = ET.parse(tmp_path / "fig.svg").getroot()
    assert root.tag == SVG + "svg"
    assert root.find(SVG + "title").text.startswith(title)
    width, height = (float(root.get(k).removesuffix("pt")) for k in ("width", "height"))
    # Every glyph starts inside the page, room left for it to end there.
    glyphs = [(float(u.get("x")), float(u.get("y"))) for u in root.iter(SVG + "use")]
    assert glyphs and all(0 <= x < width - 4 and 0 < y <= height for x, y in glyphs)
    pdf = (tmp_path / "fig.pdf").read_bytes()
    assert pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF")
    # Halves rounded up, as the program rounds the pixels (Python's round
    # would take 962.5 to 962).
    pixels = tuple(math.floor(x * 300 / 72 + 0.5) for x in (width, height))
    assert png_size((tmp_path / "fig.png").read_bytes()) == pixels
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fig.pdf", "fig.png", "fig.svg"]


def test_refusals_raise_and_leave_no_file(analysis, tmp_path):
    (tmp_path / "file.txt").write_text("kept")
    cases = [
        (str(tmp_path / "fig.jpg"), "argument"),
        (str(tmp_path / "fig"), "argument"),
        (str(tmp_path / "missing" / "fig.svg"), "save"),
        (str(tmp_path / "file.txt" / "fig.png"), "save"),
        (str(tmp_path), "argument"),
    ]
    for path, kind in cases:
        for draw, _ in FIGURES.values():
            with pytest.raises(trevanta.Error) as e:
                draw(analysis, path)
            assert e.value.kind == kind, (path, str(e.value))
    with pytest.raises(trevanta.Error) as e:
        analysis.draw_four_cluster(FOUR, tmp_path / "fig.svg", which="worst")
    assert e.value.kind == "argument" and "'trees' or 'best'" in str(e.value)
    with pytest.raises(trevanta.Error) as e:
        analysis.draw_relative_rate(FOUR, tmp_path / "fig.svg")
    assert e.value.kind == "clusters"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.txt"]
    assert (tmp_path / "file.txt").read_text() == "kept"
