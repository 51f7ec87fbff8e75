// A minimal HTTP collector on the loopback address for tests: it records the
// body of every POST it receives and answers 200, or, when silent, accepts
// connections and never answers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class HttpCollector {
 public:
  explicit HttpCollector(bool silent = false);
  ~HttpCollector();
  HttpCollector(const HttpCollector&) = delete;
  HttpCollector& operator=(const HttpCollector&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/event") const;
  std::vector<std::string> bodies() const;
  std::vector<std::string> targets() const;  // request paths, in arrival order
  // Waits until `count` requests have arrived or `timeout_ms` passed.
  bool WaitFor(size_t count, int timeout_ms) const;
  // Silent mode: how many of the held connections their client has closed,
  // e.g. a curl that gave up waiting for the answer.
  size_t ClosedByClient() const;

 private:
  void Serve();
  void HandleConnection(int fd);

  bool silent_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> bodies_;
  std::vector<std::string> targets_;
  std::vector<int> held_;  // silent mode keeps connections open; under mutex_
  std::thread thread_;
};

}  // namespace testsupport
