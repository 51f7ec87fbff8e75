// A minimal HTTP collector on the loopback address for tests: it records the
// body of every POST it receives and answers 200, or, when silent, accepts
// connections and never answers.
#pragma once

#include <netinet/in.h>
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
  // Waits until `count` requests have arrived or `timeout_ms` passed. A
  // request is recorded before it is answered, so a client that got its
  // answer has been counted.
  bool WaitFor(size_t count, int timeout_ms) const;
  // Waits until every connection made before the call has been taken in, or
  // `timeout_ms` passed: a connection of its own, queued behind them, shows
  // when. For clients that may have given up unseen, whose number is unknown.
  bool TakeInPending(int timeout_ms);
  // Silent mode: how many of the held connections their client has closed,
  // e.g. a curl that gave up waiting for the answer.
  size_t ClosedByClient() const;

 private:
  void Serve();
  void HandleConnection(int fd);
  bool IsMarker(const sockaddr_in& peer);

  bool silent_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> bodies_;
  std::vector<std::string> targets_;
  std::vector<int> held_;  // silent mode keeps connections open; under mutex_
  int marker_port_ = 0;    // TakeInPending's own connection; under mutex_
  bool marker_seen_ = false;
  std::thread thread_;
};

}  // namespace testsupport
