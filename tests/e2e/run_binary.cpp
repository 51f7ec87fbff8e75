/*
 * Starts the program under test in a child process and turns what it did into a RunResult. The
 * parent builds the argument vector before it forks; the child then sets up its streams, folder
 * and environment and execs, and leaves with 127 if a step it checks fails. Output goes through
 * capture files in a temporary folder, which are read back once the child has ended, or polled
 * while it runs in the background. Where a pseudo-terminal is used, the parent reads its other
 * side until the child's side is gone. The small helpers at the end serve the tests' checks on
 * text and folders.
 */
#include "tests/e2e/run_binary.h"

#include "launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

// Puts the words in front of each other as wrappers: setpriv, then the launcher, then the program
// and its arguments. With as_user "1000" under root the line begins "setpriv --reuid=1000
// --regid=1000 --clear-groups --"; without root, as_user is ignored.
std::vector<std::string> CommandLine(const RunOptions& options) {
  std::vector<std::string> argv_text;
  if (!options.as_user.empty() && geteuid() == 0) {
    argv_text = {"setpriv", "--reuid=" + options.as_user, "--regid=" + options.as_user,
                 "--clear-groups", "--"};
  }
  // The macro has to end each of its words with a comma. The null pointer closes the list, so it
  // still compiles when the macro is empty, and is skipped below.
  for (const char* word : {RKBENCH_LAUNCHER_WORDS static_cast<const char*>(nullptr)}) {
    if (word != nullptr) argv_text.push_back(word);
  }
  argv_text.push_back(options.binary.empty() ? RKBENCH_BINARY : options.binary);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  return argv_text;
}

// In the child: the environment and the program; never returns.
[[noreturn]] void Exec(const RunOptions& options, const std::vector<std::string>& argv_text) {
  // Faults set in the test runner's own environment must not reach the program. This comes before
  // the test's entries are added, so a test can still set them.
  unsetenv("RKBENCH_EMU_FAULTS");
  // A tree without /proc/stat as the board a second later: no idle check, and
  // no second spent on it, unless a test sets its own.
  setenv("RKBENCH_SYSTEM_ROOT_LATER", RKBENCH_SYSTEM_FIXTURE, 1);
  // putenv keeps a pointer into each string instead of copying it, so the strings must stay alive
  // until the exec.
  for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers the child
  // inherited from the test process.
  _exit(127);
}

int WaitForExit(pid_t pid, long* max_rss_kb = nullptr) {
  int status = 0;
  rusage usage{};
  // Tries again when a signal interrupts the wait.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  if (max_rss_kb != nullptr) *max_rss_kb = usage.ru_maxrss;
  // An exit with 1 gives 1; death by SIGKILL, signal 9, gives 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the child: standard streams to the capture files, then the program.
// Standard error goes to `err_terminal` when one is given, else to `err_path`.
[[noreturn]] void ExecCaptured(const RunOptions& options, const std::vector<std::string>& argv_text,
                               const std::string& out_path, const std::string& err_path,
                               const std::vector<int>& closed_pipes = {}, int err_terminal = -1) {
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err =
      err_terminal >= 0 ? err_terminal : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = open("/dev/null", O_RDONLY);
  // The folder changes only after the files are open, so relative capture paths would still
  // resolve against the parent's folder.
  if (out < 0 || err < 0 || in < 0 || chdir(options.cwd.c_str()) != 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // Runs after the capture files are in place and replaces them, so a stream listed here leaves
  // its file empty. Descriptors 0 to 2 are taken by now, so closing the pipe's own two ends does
  // not touch the copy on fd.
  for (const int fd : closed_pipes) {
    int ends[2];
    if (pipe(ends) != 0) _exit(127);
    dup2(ends[1], fd);
    close(ends[0]);
    close(ends[1]);
  }
  // An ignored signal stays ignored across exec, so the default action is restored here.
  signal(SIGPIPE, SIG_DFL);
  Exec(options, argv_text);
}

// Appends what the program writes to its terminal to `path` as it comes,
// until the program's side is gone (EIO), then closes the terminal.
void CopyTerminal(int terminal, const std::string& path) {
  std::ofstream file(path, std::ios::binary);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(terminal, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    file.write(buffer, n);
    // WaitForErrorOutput polls this file while the program runs, so bytes must not linger in the
    // stream's buffer.
    file.flush();
  }
  close(terminal);
}

}  // namespace

RunResult RunBench(const RunOptions& options) { return RunBenchIntoClosedPipes(options, {}); }

RunResult RunBenchIntoClosedPipes(const RunOptions& options, const std::vector<int>& closed) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  const std::vector<std::string> argv_text = CommandLine(options);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ExecCaptured(options, argv_text, out_path, err_path, closed);
  RunResult result;
  result.exit_code = WaitForExit(pid, &result.max_rss_kb);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

RunningBench::RunningBench(const RunOptions& options) {
  const std::vector<std::string> argv_text = CommandLine(options);
  int terminal = -1;
  int program_side = -1;
  if (options.error_on_terminal) {
    if (openpty(&terminal, &program_side, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    termios mode;
    if (tcgetattr(program_side, &mode) == 0) {
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written: no "\n" to "\r\n"
      tcsetattr(program_side, TCSANOW, &mode);
    }
  }
  // The reader thread is started only after the fork, and the terminal's mode is already set when
  // the child writes its first byte.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (terminal >= 0) close(terminal);
    ExecCaptured(options, argv_text, capture_ / "stdout", capture_ / "stderr", {}, program_side);
  }
  if (terminal < 0) return;
  // While the parent held this side open, the reader would never get EIO and joining it would
  // hang.
  close(program_side);
  terminal_reader_ = std::thread(CopyTerminal, terminal, capture_ / "stderr");
}

RunningBench::~RunningBench() {
  if (!reaped_) kill(pid_, SIGKILL);
  Reap();
}

// May be called repeatedly. The child is waited for first, because the reader finishes only when
// the program's side of the terminal is closed; the join is needed because destroying a joinable
// thread terminates the process.
void RunningBench::Reap() {
  if (!reaped_) WaitForExit(pid_);
  reaped_ = true;
  if (terminal_reader_.joinable()) terminal_reader_.join();
}

bool RunningBench::WaitForOutput(const std::string& text, int timeout_ms) {
  return WaitForText(capture_ / "stdout", text, timeout_ms);
}

bool RunningBench::WaitForErrorOutput(const std::string& text, int timeout_ms) {
  return WaitForText(capture_ / "stderr", text, timeout_ms);
}

// Rereads the whole file about every 20 ms; a file not created yet reads as empty and counts as no
// match.
bool RunningBench::WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    // Zeroed because waitid also returns 0 while the child is still running; si_pid then stays 0
    // and tells the two cases apart.
    siginfo_t ended{};
    // Looks without reaping, so that Wait still gets the status.
    if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid != 0) {
      return false;
    }
    usleep(20000);
  }
  return false;
}

// For use before Wait: once the child is reaped, its number may go to another process.
void RunningBench::Signal(int signal_number) { kill(pid_, signal_number); }

RunResult RunningBench::Wait() {
  RunResult result;
  result.exit_code = WaitForExit(pid_, &result.max_rss_kb);
  // Set before Reap, which would otherwise wait for the same child a second time.
  reaped_ = true;
  Reap();  // only the terminal's reader is left to join
  result.out = ReadFile(capture_ / "stdout");
  result.err = ReadFile(capture_ / "stderr");
  return result;
}

RunResult RunBenchOnTerminal(const RunOptions& options) {
  const std::vector<std::string> argv_text = CommandLine(options);
  int terminal = -1;
  // The child gets the terminal as its standard input, output and error, so both outputs arrive
  // mixed in `out`, and `err` stays empty.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\n" to "\r\n"
      tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    if (chdir(options.cwd.c_str()) != 0) _exit(127);
    Exec(options, argv_text);
  }
  RunResult result;
  char buffer[4096];
  ssize_t n = 0;
  // Read until the child's side is gone (EIO), so nothing it wrote is lost.
  while ((n = read(terminal, buffer, sizeof buffer)) != 0) {
    if (n > 0)
      result.out.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(terminal);
  // Waiting comes after the reading, since a child blocked on a full terminal buffer would never
  // exit.
  result.exit_code = WaitForExit(pid);
  return result;
}

std::vector<std::string> SmallRun(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--resolutions",  "720p", "--models",       "yolov8n",
                                   "--codec-warmup", "1",    "--codec-frames", "3",
                                   "--infer-warmup", "1",    "--infer-frames", "3"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first because the unsigned subtraction would wrap for a tail longer than
  // the text.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A file that is missing or cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened looks the same as an empty one.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

}  // namespace e2e
