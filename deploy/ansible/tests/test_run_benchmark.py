"""The fleet playbook end to end, against an sshd of the test's own.

The sshd listens on 127.0.0.1 only, with a host key and a user key made here;
the "boards" are this machine under several inventory names, each with a
folder of its own. Two boards run a tiny benchmark, one hangs past its time
limit (a stand-in program that sleeps) and one makes the program exit 1; the
playbook must bring back the good boards' reports, fail the other two, and
merge the good ones with tools/rk3576-bench-report.

RKBENCH_BUILD_DIR names the build folder to deploy (its bin/ and model/).
"""

import csv
import json
import os
import pathlib
import pwd
import re
import resource
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

PLAYBOOK = pathlib.Path(__file__).resolve().parent.parent / "run-benchmark.yml"
FIXTURE = pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures" / "rk3576_system"
SSHD = "/usr/sbin/sshd"
TINY_RUN = ["-r", "720p", "-M", "yolov8n", "-c", "2", "-w", "1", "-i", "2", "-W", "1"]
REPORTS = {
    "benchmark_summary.md",
    "video_codec_benchmark.csv",
    "yolov8_inference_benchmark.csv",
    "benchmark_results.json",
}
GOOD = ["board-a", "board-b"]


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "rkbench-fleet-test",
                    "-f", str(path)], check=True)


def _start_sshd(ssh_dir, user):
    """Starts sshd -D on a free loopback port; returns (process, port)."""
    log = ssh_dir / "sshd.log"
    for _ in range(5):
        port = _free_port()
        config = ssh_dir / "sshd_config"
        config.write_text(f"""\
ListenAddress 127.0.0.1
Port {port}
HostKey {ssh_dir}/host_ed25519
PidFile {ssh_dir}/sshd.pid
AuthorizedKeysFile {ssh_dir}/authorized_keys
AllowUsers {user}
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
# Our keys live in a temporary folder, not in a home with sshd's permissions.
StrictModes no
# As a normal user sshd cannot use PAM; as root the test needs none.
UsePAM no
PermitRootLogin prohibit-password
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
# A home of the test's own: the login shell then reads none of the user's
# startup files (a .bashrc that starts a version manager costs every one of
# Ansible's connections half a second of CPU, minutes over a run).
SetEnv HOME={ssh_dir}/home
""")
        proc = subprocess.Popen([SSHD, "-D", "-f", str(config), "-E", str(log)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT)
        # sshd is ready within milliseconds on an idle machine; the bound is
        # for one whose cores are all busy.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc, port
            except OSError:
                time.sleep(0.05)
        _stop(proc)
        text = log.read_text() if log.exists() else ""
        if "Address already in use" not in text:
            raise RuntimeError(f"sshd did not start:\n{text}")
    raise RuntimeError("sshd found no free port")


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _alive(pid_file):
    """The process id in pid_file, when that process still runs."""
    try:
        pid = int(pid_file.read_text())
        # A killed process nobody has reaped yet is gone for our purpose.
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, ValueError, IndexError):
        return None
    return None if state in ("Z", "X") else pid


def _hung_build(folder):
    """A build folder whose program never ends and costs no CPU meanwhile."""
    (folder / "model").mkdir(parents=True)
    (folder / "bin").mkdir()
    program = folder / "bin" / "rk3576-bench"
    program.write_text('#!/bin/sh\necho $$ > "$(dirname "$0")/../pid"\nexec sleep 300\n')
    program.chmod(0o755)
    # A doctor with nothing to say (its last argument is the --json file).
    doctor = folder / "bin" / "rk3576-bench-doctor"
    doctor.write_text('#!/bin/sh\nfor last; do :; done\necho \'{"checks": []}\' > "$last"\n')
    doctor.chmod(0o755)


def _board_root(folder):
    """A system root for the doctor that shows an RK3576 it passes: the
    board-state fixture with the device nodes a board has, open to all."""
    shutil.copytree(FIXTURE, folder, symlinks=True)
    for node in ("mpp_service", "rga", "rknpu", "dma_heap/system", "dma_heap/cma"):
        (folder / "dev" / node).parent.mkdir(parents=True, exist_ok=True)
        (folder / "dev" / node).touch(mode=0o666)
    return folder


def _failures(output, host):
    """The results Ansible printed for a host's failed tasks, parsed, in order."""
    found = re.findall(rf"^fatal: \[{re.escape(host)}\]: FAILED! => (\{{.*\}})$", output, re.M)
    assert found, f"no failure reported for {host}:\n{output}"
    return [json.loads(text) for text in found]


def _recap(output, host):
    match = re.search(rf"^{re.escape(host)}\s+:\s+(.*)$", output, re.M)
    assert match, f"{host} missing from the recap:\n{output}"
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", match.group(1))}


@pytest.fixture(scope="module")
def fleet():
    build = os.environ.get("RKBENCH_BUILD_DIR")
    if not build:
        pytest.skip("RKBENCH_BUILD_DIR is not set: it names the build folder to deploy")
    build = pathlib.Path(build).resolve()
    for needed in (build / "bin" / "rk3576-bench", build / "model"):
        assert needed.exists(), f"{needed} is missing: build the program first"
    playbook_cmd = shutil.which("ansible-playbook")
    assert playbook_cmd, "ansible-playbook not found (Debian package ansible)"
    assert os.access(SSHD, os.X_OK), f"{SSHD} not found (Debian package openssh-server)"

    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        # sshd running as root wants its privilege separation folder, which
        # a fresh container lacks until the service has started once.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    user = pwd.getpwuid(os.geteuid()).pw_name

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="rkbench-fleet-"))
    sshd = None
    hung_pid_file = tmp / "boards" / "board-hung" / "pid"
    try:
        ssh_dir = tmp / "ssh"
        ssh_dir.mkdir()
        (ssh_dir / "home").mkdir()
        _keygen(ssh_dir / "host_ed25519")
        _keygen(ssh_dir / "id_ed25519")
        shutil.copy(ssh_dir / "id_ed25519.pub", ssh_dir / "authorized_keys")
        sshd, port = _start_sshd(ssh_dir, user)

        # Host key checking stays on: the client trusts exactly this sshd's key.
        host_key = (ssh_dir / "host_ed25519.pub").read_text().split()[:2]
        (ssh_dir / "known_hosts").write_text(f"[127.0.0.1]:{port} {' '.join(host_key)}\n")

        # Ansible asks for a terminal when it starts an async task; an sshd
        # running as a normal user cannot give one (it may neither chown the
        # pty nor write login records) and drops the connection.
        usetty = "usetty = False" if os.geteuid() != 0 else ""
        ansible_dir = tmp / "ansible"
        (ansible_dir / "local").mkdir(parents=True)
        cfg = ansible_dir / "ansible.cfg"
        cfg.write_text(f"""\
[defaults]
forks = 8
retry_files_enabled = False
host_key_checking = True
local_tmp = {ansible_dir}/local
remote_tmp = {ansible_dir}/remote
async_dir = {ansible_dir}/async
interpreter_python = /usr/bin/python3
stdout_callback = default
nocows = True

[ssh_connection]
# -F /dev/null: nothing from the user's ssh configuration; no ControlPersist,
# so no master connection outlives the run.
ssh_args = -F /dev/null -o UserKnownHostsFile={ssh_dir}/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o BatchMode=yes -o ConnectTimeout=10
pipelining = True
{usetty}
""")

        boards = tmp / "boards"
        # This machine stands for the boards; the doctor reads a board's
        # /dev, /proc and /sys from here.
        board_root = _board_root(tmp / "board-root")
        inventory = {
            "boards": {
                "vars": {
                    "ansible_host": "127.0.0.1",
                    "ansible_port": port,
                    "ansible_user": user,
                    "ansible_ssh_private_key_file": str(ssh_dir / "id_ed25519"),
                    "ansible_python_interpreter": "/usr/bin/python3",
                    "rkbench_build_dir": str(build),
                    "rkbench_args": TINY_RUN,
                    "rkbench_poll_interval": 1,
                    # Only the hung board's own 2 s is under test; this limit
                    # must never end a tiny run (2 s idle), even under a
                    # sanitizer on a machine whose cores are all busy.
                    "rkbench_timeout": 300,
                    # A board's own dict replaces this one: it repeats the root.
                    "rkbench_environment": {"RKBENCH_SYSTEM_ROOT": str(board_root)},
                },
                "hosts": {
                    # The boards are one machine: each needs a folder of its own.
                    "board-a": {"rkbench_remote_dir": str(boards / "board-a")},
                    "board-b": {
                        "rkbench_remote_dir": str(boards / "board-b"),
                        # Every encoder fails; the run still succeeds.
                        "rkbench_environment": {"RKBENCH_EMU_FAULTS": "mpp.enc.cfg=always",
                                                "RKBENCH_SYSTEM_ROOT": str(board_root)},
                    },
                    "board-hung": {
                        "rkbench_remote_dir": str(boards / "board-hung"),
                        "rkbench_build_dir": str(tmp / "hung-build"),
                        "rkbench_timeout": 2,
                    },
                    "board-sick": {
                        "rkbench_remote_dir": str(boards / "board-sick"),
                        # The NPU runtime refuses every model: the doctor
                        # finds it before the run.
                        "rkbench_environment": {"RKBENCH_EMU_FAULTS": "rknn.init=always",
                                                "RKBENCH_SYSTEM_ROOT": str(board_root)},
                    },
                    "board-broken": {
                        "rkbench_remote_dir": str(boards / "board-broken"),
                        "rkbench_args": ["--resolutions", "bogus"],
                    },
                },
            }
        }
        _hung_build(tmp / "hung-build")
        inventory_file = tmp / "inventory.yml"
        inventory_file.write_text(json.dumps(inventory, indent=1))  # JSON is YAML

        results = tmp / "results"
        # An earlier run's folders, which must not survive into this run's.
        for stale in ("board-broken", "board-hung", "board-sick", "merged"):
            (results / stale).mkdir(parents=True)
            (results / stale / "stale.txt").write_text("from an earlier run\n")

        env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
        env.update(ANSIBLE_CONFIG=str(cfg), ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                   # Whatever the controller side keeps in a home (Ansible's
                   # own folder, the report tool's caches) stays in ours.
                   HOME=str(tmp / "home"))
        (tmp / "home").mkdir()
        started = time.monotonic()
        cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = subprocess.run(
            [playbook_cmd, "-i", str(inventory_file), str(PLAYBOOK),
             "-e", f"rkbench_results_dir={results}"],
            cwd=tmp, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            # A guard against a hang, far above the 40 s an idle 2-core machine
            # takes and the 3 min a starved one took; the boards' own limits
            # (2 s, 300 s) are what prove that a hung board is stopped.
            timeout=600)
        output = run.stdout + run.stderr
        print(output)
        print("sshd log:\n" + (ssh_dir / "sshd.log").read_text()[-4000:])
        # The controller's share: ansible-playbook, its workers and ssh
        # clients; the boards' side runs under the test's sshd instead.
        cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        controller_cpu = (cpu_after.ru_utime - cpu_before.ru_utime
                          + cpu_after.ru_stime - cpu_before.ru_stime)
        board_count = len(inventory["boards"]["hosts"])
        print(f"playbook took {time.monotonic() - started:.1f} s, controller CPU "
              f"{controller_cpu:.1f} s ({controller_cpu / board_count:.1f} s per board)")

        # The time limit must have stopped the hung run; the kill is under
        # way, and a starved machine may take a while to finish it.
        deadline = time.monotonic() + 60
        while _alive(hung_pid_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        hung_left = _alive(hung_pid_file)
        hung_started = hung_pid_file.exists()

        yield {"rc": run.returncode, "output": output, "results": results,
               "boards": boards, "hung_started": hung_started, "hung_left": hung_left}
    finally:
        # A run the playbook failed to stop is ours to end.
        pid = _alive(hung_pid_file)
        if pid:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        if sshd is not None:
            _stop(sshd)
        shutil.rmtree(tmp, ignore_errors=True)


def test_failed_boards_fail_the_playbook(fleet):
    out = fleet["output"]
    # 2: some host failed; 4 would mean unreachable, i.e. SSH itself failed.
    assert fleet["rc"] == 2, out
    for host in GOOD:
        recap = _recap(out, host)
        assert recap["failed"] == 0 and recap["unreachable"] == 0, out
    for host in ("board-hung", "board-broken", "board-sick"):
        assert _recap(out, host)["failed"] == 1, out


def test_broken_run_fails_on_exit_status(fleet):
    run, reason = _failures(fleet["output"], "board-broken")
    assert run["rc"] == 1
    # argv, not a shell line: the program and its options as given.
    board = fleet["boards"] / "board-broken"
    assert run["cmd"] == ["timeout", "--kill-after=10", "300", str(board / "bin" / "rk3576-bench"),
                          "--resolutions", "bogus", "--output-dir", str(board / "results")]
    assert reason["msg"] == ("rk3576-bench exited with status 1: "
                             "Benchmark failed: No valid resolutions selected")


def test_hung_run_is_stopped_at_its_time_limit(fleet):
    run, reason = _failures(fleet["output"], "board-hung")
    assert run["rc"] == 124
    assert reason["msg"] == "rk3576-bench ran past its time limit of 2 s and was stopped"
    assert fleet["hung_started"], "the hung run never started"
    assert fleet["hung_left"] is None, "the hung run is still running after its time limit"


def test_good_boards_reports_come_back(fleet):
    for host in GOOD:
        local = fleet["results"] / host
        assert {p.name for p in local.iterdir()} == REPORTS
        remote = fleet["boards"] / host / "results"
        for name in REPORTS:
            assert (local / name).read_bytes() == (remote / name).read_bytes(), name
    # The program kept its mode on the board.
    assert os.access(fleet["boards"] / "board-a" / "bin" / "rk3576-bench", os.X_OK)


def test_environment_reaches_the_run(fleet):
    def encode_success(host):
        lines = (fleet["results"] / host / "video_codec_benchmark.csv").read_text().splitlines()
        header = lines[0].split(",")
        rows = [dict(zip(header, line.split(","))) for line in lines[1:]]
        return {r["encode_success"] for r in rows if r["type"] == "encode"}

    assert encode_success("board-a") == {"true"}
    assert encode_success("board-b") == {"false"}


def test_failed_boards_leave_no_folder(fleet):
    for host in ("board-hung", "board-broken", "board-sick"):
        assert not (fleet["results"] / host).exists(), host


def test_doctor_failure_stops_the_board_before_its_run(fleet):
    (reason,) = _failures(fleet["output"], "board-sick")
    prefix = "rk3576-bench-doctor found what stops the run: [FAIL] "
    assert reason["msg"].startswith(prefix), reason["msg"]
    assert "RKNN_ERR" in reason["msg"], reason["msg"]
    assert not (fleet["boards"] / "board-sick" / "results").exists(), "the benchmark ran"
    findings = json.loads((fleet["results"] / "doctor" / "board-sick.json").read_text())
    assert "fail" in {check["status"] for check in findings["checks"]}
    for host in GOOD:
        findings = json.loads((fleet["results"] / "doctor" / f"{host}.json").read_text())
        assert "fail" not in {check["status"] for check in findings["checks"]}, host


def test_merge_takes_the_boards_that_came_back(fleet):
    out = fleet["output"]
    merged = fleet["results"] / "merged"
    assert re.search(rf'Merging board-a, board-b into {re.escape(str(merged))}"$', out, re.M), out
    # The earlier merge is gone rather than passed off as this run's.
    assert not (merged / "stale.txt").exists()
    with open(merged / "fleet.csv", newline="") as f:
        boards = {row["board"] for row in csv.DictReader(f)}
    # The boards share a host name, so the tool names them by their folders.
    assert boards == set(GOOD)
    assert (merged / "index.html").is_file()
