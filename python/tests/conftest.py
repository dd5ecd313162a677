"""Shared pieces of the module's tests: the source tree, and the batch mode
of the built trev486 (TREV486, else build/bin/trev486 of the source tree),
whose JSON results the module must give bit for bit."""

import json
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def trev486():
    path = os.environ.get("TREV486")
    if path:
        assert Path(path).is_file(), "TREV486=%s is not a file" % path
        return path
    path = ROOT / "build" / "bin" / "trev486"
    if not path.is_file():
        pytest.skip("no trev486 to compare with: build it, or set TREV486")
    return str(path)


@pytest.fixture
def batch(tmp_path):
    """batch(ARGS...) runs trev486 on them and returns its JSON results: the
    analyses' lines, and the run's final "multiple-testing" line only with
    final_line=True."""

    def run(*args, final_line=False):
        done = subprocess.run(
            [trev486(), "--log", str(tmp_path / "batch.log"), "--force", "--results", "-", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            check=False,
        )
        assert done.returncode in (0, 1), done.stderr.decode()
        lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
        return [j for j in lines if final_line or j.get("analysis") != "multiple-testing"]

    return run
