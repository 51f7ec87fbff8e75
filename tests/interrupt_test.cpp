#include "common/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace osmerel {
namespace {

TEST(InterruptDeathTest, FirstSignalRaisesTheFlagAndTheSecondEndsTheProcess) {
  const struct {
    int first;
    int second;
  } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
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

}  // namespace
}  // namespace osmerel
