#include "tests/e2e/run_binary.h"

#include "launcher.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

std::vector<std::string> CommandLine(const RunOptions& options) {
  std::vector<std::string> argv_text;
  if (!options.as_user.empty() && geteuid() == 0) {
    argv_text = {"setpriv", "--reuid=" + options.as_user, "--regid=" + options.as_user,
                 "--clear-groups", "--"};
  }
  for (const char* word : {RKBENCH_LAUNCHER_WORDS static_cast<const char*>(nullptr)}) {
    if (word != nullptr) argv_text.push_back(word);
  }
  argv_text.push_back(options.binary.empty() ? RKBENCH_BINARY : options.binary);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  return argv_text;
}

// In the child: the environment and the program; never returns.
[[noreturn]] void Exec(const RunOptions& options, const std::vector<std::string>& argv_text) {
  unsetenv("RKBENCH_EMU_FAULTS");
  for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult RunBench(const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  const std::vector<std::string> argv_text = CommandLine(options);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(options.cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    Exec(options, argv_text);
  }
  RunResult result;
  result.exit_code = WaitForExit(pid);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

RunResult RunBenchOnTerminal(const RunOptions& options) {
  const std::vector<std::string> argv_text = CommandLine(options);
  int terminal = -1;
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
  result.exit_code = WaitForExit(pid);
  return result;
}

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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

}  // namespace e2e
