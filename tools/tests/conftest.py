"""Result folders for the report tool's tests: real runs of the emulated build and hand-made ones.

Real runs need the built program, named by RKBENCH_BINARY (ctest sets it);
without it those tests are skipped. Everything is written under pytest's
temporary folders, never into the source tree.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parent.parent

SYSTEM_FIXTURE = Path(os.environ.get(
    "RKBENCH_SYSTEM_FIXTURE", TOOLS.parent / "tests" / "fixtures" / "rk3576_system"))
TINY_RUN = ["-r", "720p", "-M", "yolov8n", "-c", "2", "-w", "1", "-i", "2", "-W", "1"]


def run_benchmark(out_dir: Path, extra_args: tuple[str, ...] = (), **env: str) -> Path:
    binary = os.environ.get("RKBENCH_BINARY")
    if not binary:
        pytest.skip("RKBENCH_BINARY is not set: no built rk3576-bench to make result folders with")
    out_dir.parent.mkdir(parents=True, exist_ok=True)
    result = subprocess.run([binary, *TINY_RUN, *extra_args, "-o", str(out_dir)], cwd=out_dir.parent,
                            env={**os.environ, **env}, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return out_dir


@pytest.fixture(scope="session")
def runs_dir(tmp_path_factory) -> Path:
    return tmp_path_factory.mktemp("runs")


@pytest.fixture(scope="session")
def host_run(runs_dir) -> Path:
    """A run on this machine: no clocks or thermal zones, no warnings."""
    return run_benchmark(runs_dir / "host")


@pytest.fixture(scope="session")
def board_run(runs_dir) -> Path:
    """A run reading an RK3576's /proc and /sys: governors, clocks, temperatures, a warning."""
    return run_benchmark(runs_dir / "board", RKBENCH_SYSTEM_ROOT=str(SYSTEM_FIXTURE))


@pytest.fixture(scope="session")
def retuned_board_run(runs_dir) -> Path:
    """The same board with the NPU pinned and another kernel, whose inference failed."""
    root = runs_dir / "retuned_system"
    shutil.copytree(SYSTEM_FIXTURE, root, symlinks=True)
    npu = root / "sys/devices/platform/27700000.npu/devfreq/27700000.npu"
    (npu / "governor").write_text("performance\n")
    (npu / "cur_freq").write_text("950000000\n")
    (root / "proc/sys/kernel/osrelease").write_text("6.1.99\n")
    return run_benchmark(runs_dir / "retuned", RKBENCH_SYSTEM_ROOT=str(root),
                         RKBENCH_EMU_FAULTS="rknn.run=always")


@pytest.fixture
def tool(capsys):
    """Runs the command in this process; gives its exit status, stdout and stderr."""
    from rkbench_report.cli import main

    def invoke(*args: str):
        status = main([str(a) for a in args])
        captured = capsys.readouterr()
        return status, captured.out, captured.err
    return invoke
