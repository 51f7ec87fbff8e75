#include "tests/support/http_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/wait_bounds.h"

namespace testsupport {

HttpCollector::HttpCollector(bool silent) : silent_(silent) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listen_fd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HttpCollector::~HttpCollector() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(listen_fd_);
}

std::string HttpCollector::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpCollector::bodies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodies_;
}

std::vector<std::string> HttpCollector::targets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_;
}

bool HttpCollector::WaitFor(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return targets_.size() >= count; });
}

bool HttpCollector::TakeInPending(int timeout_ms) {
  const int marker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (marker < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound before it connects: its port must be known before it can be accepted.
  socklen_t length = sizeof address;
  if (bind(marker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(marker, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(marker);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    marker_port_ = ntohs(address.sin_port);
    marker_seen_ = false;
  }
  address.sin_port = htons(static_cast<uint16_t>(port_));
  const bool connected =
      connect(marker, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool seen = connected && arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                                   [&] { return marker_seen_; });
  marker_port_ = 0;
  lock.unlock();
  close(marker);
  return seen;
}

// The listen queue is taken in order, so once the marker is accepted every
// connection queued before it has been too.
bool HttpCollector::IsMarker(const sockaddr_in& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (marker_port_ == 0 || ntohs(peer.sin_port) != marker_port_) return false;
  marker_seen_ = true;
  arrived_.notify_all();
  return true;
}

size_t HttpCollector::ClosedByClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t closed = 0;
  for (int fd : held_) {
    // Set once the client's FIN has arrived, whatever it sent before.
    pollfd hung_up{fd, POLLRDHUP, 0};
    if (poll(&hung_up, 1, 0) > 0 && (hung_up.revents & (POLLRDHUP | POLLHUP)) != 0) ++closed;
  }
  return closed;
}

void HttpCollector::Serve() {
  while (!stop_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (IsMarker(peer)) {
      close(fd);
      continue;
    }
    if (silent_) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(fd);
      targets_.push_back("(held)");
      arrived_.notify_all();
      continue;
    }
    HandleConnection(fd);
    close(fd);
  }
}

void HttpCollector::HandleConnection(int fd) {
  std::string request;
  size_t header_end = std::string::npos;
  size_t content_length = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBackgroundWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    request.append(chunk, static_cast<size_t>(got));
    if (header_end == std::string::npos) {
      header_end = request.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      const std::string headers = request.substr(0, header_end);
      for (const char* name : {"Content-Length:", "content-length:"}) {
        size_t at = headers.find(name);
        if (at != std::string::npos)
          content_length = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
      }
    }
    if (request.size() >= header_end + 4 + content_length) break;
  }
  if (header_end == std::string::npos) return;
  const size_t first_space = request.find(' ');
  const size_t second_space = request.find(' ', first_space + 1);
  std::string target = request.substr(first_space + 1, second_space - first_space - 1);
  std::string body = request.substr(header_end + 4, content_length);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets_.push_back(target);
    bodies_.push_back(body);
    arrived_.notify_all();
  }
  static const char kResponse[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ssize_t ignored = write(fd, kResponse, sizeof kResponse - 1);
  (void)ignored;
}

}  // namespace testsupport
