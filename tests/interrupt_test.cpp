#include "common/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace osmerel {
namespace {

TEST(InterruptDeathTest, FirstSignalRaisesTheFlagAndTheSecondEndsTheProcess) {
  const struct {
    int first;
    int second;
  } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM},
               {SIGHUP, SIGHUP}, {SIGHUP, SIGTERM}, {SIGINT, SIGHUP}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          InstallInterruptHandlers();
          if (InterruptRequested()) _exit(3);
          raise(c.first);
          if (!InterruptRequested()) _exit(4);
          raise(c.second);
          _exit(5);
        },
        ::testing::KilledBySignal(c.second), "")
        << c.first << " then " << c.second;
  }
}

TEST(InterruptDeathTest, AWriteToAClosedPipeFailsWithoutEndingTheProcess) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        InstallInterruptHandlers();
        int ends[2];
        if (pipe(ends) != 0) _exit(3);
        close(ends[0]);
        const ssize_t written = write(ends[1], "x", 1);
        if (written != -1 || errno != EPIPE) _exit(4);
        if (InterruptRequested()) _exit(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace osmerel
