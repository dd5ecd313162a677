"""The Python and R code of the guide's section on the module runs as the
guide shows: each block in the copy of the examples the guide works in, its
output the block that follows it."""

import contextlib
import io
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT

SECTION = "## The analyses in Python and R"


def guide_blocks():
    """The fenced blocks of the section, as (language, text), in order."""
    text = (ROOT / "docs/guide.md").read_text()
    start = text.index(SECTION + "\n")
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:end if end >= 0 else None]
    return [(m.group(1), m.group(2)) for m in re.finditer(r"^```(\w*)\n(.*?)^```$", section, re.S | re.M)]


def with_outputs(language):
    """Each block of the language with the plain block after it (its output)."""
    blocks = guide_blocks()
    pairs = []
    for i, (lang, code) in enumerate(blocks):
        if lang == language:
            output = blocks[i + 1][1] if i + 1 < len(blocks) and blocks[i + 1][0] == "" else None
            pairs.append((code, output))
    return pairs


@pytest.fixture
def examples(tmp_path, monkeypatch):
    """A copy of the examples as the guide makes it, and a home whose
    ~/trevanta-venv is the environment running these tests."""
    copy = tmp_path / "trevanta-examples"
    shutil.copytree(ROOT / "examples", copy)
    home = tmp_path / "home"
    home.mkdir()
    (home / "trevanta-venv").symlink_to(sys.prefix)
    monkeypatch.chdir(copy)
    monkeypatch.setenv("HOME", str(home))
    return copy


def test_python_blocks_print_what_the_guide_shows(examples):
    blocks = with_outputs("python")
    assert len(blocks) >= 3
    namespace = {}
    for code, expected in blocks:
        shown = io.StringIO()
        with contextlib.redirect_stdout(shown):
            exec(compile(code, "docs/guide.md", "exec"), namespace)
        assert expected is not None, "a Python block of the guide without its output:\n" + code
        assert shown.getvalue() == expected


def test_r_block_prints_what_the_guide_shows(examples):
    """R through reticulate, with the environment running these tests.
    TREVANTA_REQUIRE_R=1 (as CI sets it) makes a missing R a failure."""
    (code, expected), = with_outputs("r")
    rscript = shutil.which("Rscript")
    have = rscript and subprocess.run([rscript, "-e", "library(reticulate)"], capture_output=True).returncode == 0
    if not have:
        if os.environ.get("TREVANTA_REQUIRE_R") == "1":
            pytest.fail("Rscript with reticulate is needed (TREVANTA_REQUIRE_R=1)")
        pytest.skip("no Rscript with reticulate")
    script = Path("guide.R")
    script.write_text(code)
    done = subprocess.run([rscript, str(script)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == expected
