import csv
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "..", "..", "tests", "data")
# The package under test is the one beside these tests.
sys.path.insert(0, os.path.dirname(HERE))


def data_path(relpath):
    return os.path.join(TESTDATA, relpath)


def manifest_md5(relpath):
    with open(os.path.join(TESTDATA, "manifest.tsv"), newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["relpath"] == relpath:
                return row["ref_rgb_md5"]
    raise KeyError(relpath)


@pytest.fixture(autouse=True)
def private_windows_dir(tmp_path, monkeypatch):
    # The library reads VELMORAN.INI from the Windows directory: each test
    # keeps its own.
    monkeypatch.setenv("VELMORAN_WINDIR", str(tmp_path / "windir"))
