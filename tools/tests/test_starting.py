"""Starting the command: the launcher from any folder or through a link, and `python3 -m`."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from result_files import write_result

TOOLS = Path(__file__).resolve().parent.parent


def _decoys(folder: Path) -> None:
    """Modules of the caller's folder, which must not stand in for the library's or the tool's."""
    folder.mkdir(parents=True)
    (folder / "json.py").write_text("raise SystemExit('json.py of the caller was imported')\n")
    (folder / "rkbench_report").mkdir()
    (folder / "rkbench_report" / "__init__.py").write_text(
        "raise SystemExit('rkbench_report of the caller was imported')\n")


@pytest.mark.parametrize("start", ["launcher", "link to the launcher", "python -m"])
def test_command_starts_without_path_setup(tmp_path, start):
    folder = write_result(tmp_path / "runs" / "r")
    if start == "python -m":
        cwd, argv = TOOLS, [sys.executable, "-m", "rkbench_report"]
    else:
        cwd = tmp_path / "elsewhere"
        _decoys(cwd)
        launcher = TOOLS / "rk3576-bench-report"
        if start == "link to the launcher":
            launcher = tmp_path / "bin" / "rk3576-bench-report"
            launcher.parent.mkdir()
            launcher.symlink_to(TOOLS / "rk3576-bench-report")
        argv = [str(launcher)]
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    out = tmp_path / "out"
    # Relative arguments: the command reads and writes where it was started.
    result = subprocess.run(argv + ["report", os.path.relpath(folder, cwd), "-o",
                                    os.path.relpath(out, cwd)],
                            cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (out / "index.html").is_file()
    shown = subprocess.run(argv + ["--help"], cwd=cwd, env=env, capture_output=True, text=True,
                           timeout=60)
    assert shown.returncode == 0 and shown.stdout.startswith("usage: rk3576-bench-report ")
