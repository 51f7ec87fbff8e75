// The 720p MJPEG decode figure of the program (its decode phase, run as the
// program runs it) with the decoder's debug events off, against a collector
// that accepts connections and never answers, and against one that answers
// at once. Each iteration is one decode phase over the same stream, and its
// time is what the phase measures: the sum of the measured pictures'
// latencies, so frames over that time is the row's decode FPS. The ratios
// are of those FPS figures, events on over events off. The goal is at least
// 0.90 with the stalled collector, whose posts must cost the decode nothing
// but queued events; the answering one is shown beside it, since its curl
// processes share the machine with the decode as any other load does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/internal/phases.h"
#include "media/internal/debug_event_reporter.h"
#include "runcore/catalogue.h"

namespace {

constexpr int kWarmup = 5;
constexpr int kFrames = 30;

// A collector on the loopback address: an answering one reads each request
// and answers 200 at once; a stalled one accepts and never reads or answers.
class Collector {
 public:
  explicit Collector(bool answers) : answers_(answers) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "debug_event_bench: cannot listen on the loopback address\n");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Collector() {
    stop_ = true;
    thread_.join();
    for (const auto& client : clients_) close(client.first);
    close(listen_fd_);
  }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/event"; }

 private:
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
      if (answers_) {
        for (const auto& client : clients_) fds.push_back({client.first, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_[fd];
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) Read(fds[i].fd);
      }
    }
  }

  // Answers once the headers and the body they announce are in.
  void Read(int fd) {
    std::string& request = clients_[fd];
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) request.append(chunk, static_cast<size_t>(got));
    const size_t header_end = request.find("\r\n\r\n");
    bool complete = false;
    if (header_end != std::string::npos) {
      size_t body = 0;
      for (const char* name : {"Content-Length:", "content-length:"}) {
        const size_t at = request.find(name);
        if (at != std::string::npos && at < header_end) {
          body = std::strtoul(request.c_str() + at + 15, nullptr, 10);
        }
      }
      complete = request.size() >= header_end + 4 + body;
    }
    if (complete) {
      static const char kAnswer[] =
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      const ssize_t ignored = write(fd, kAnswer, sizeof kAnswer - 1);
      (void)ignored;
    }
    if (complete || got <= 0) {
      close(fd);
      clients_.erase(fd);
    }
  }

  bool answers_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<int, std::string> clients_;  // the serving thread's only
  std::thread thread_;
};

tarnwick::BenchmarkConfig g_config;
tarnwick::ResolutionProfile g_resolution;
tarnwick::EncodedStream g_stream;
Collector* g_stalled = nullptr;
Collector* g_answering = nullptr;

// Leaves no event of an earlier benchmark queued or being posted.
void SettleEvents() {
  velkari::DrainDebugEvents(std::chrono::milliseconds(0));
  velkari::DrainDebugEvents(std::chrono::seconds(velkari::kDebugEventMaxSeconds + 1));
}

void DecodeWithEvents(benchmark::State& state, const Collector* collector) {
  SettleEvents();
  if (collector != nullptr) {
    std::ofstream(velkari::kDebugSettingsFile) << "DEBUG_SERVER_URL=" << collector->url() << "\n";
    setenv("RK3576_MPP_DEBUG_REPORT", "1", 1);
  } else {
    unsetenv("RK3576_MPP_DEBUG_REPORT");
  }
  const velkari::DebugEventCounts before = velkari::GetDebugEventCounts();
  double fps_sum = 0;
  for (auto _ : state) {
    tarnwick::Run result;
    tarnwick::RunDecodeBenchmark(g_config, g_resolution, g_stream, &result);
    if (!result.success || result.rate <= 0) {
      state.SkipWithError(("decode failed: " + result.error).c_str());
      break;
    }
    state.SetIterationTime(result.video().decoded_frames / result.rate);
    fps_sum += result.rate;
  }
  unsetenv("RK3576_MPP_DEBUG_REPORT");
  const velkari::DebugEventCounts after = velkari::GetDebugEventCounts();
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["fps"] =
      fps_sum / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["events"] = static_cast<double>(after.raised - before.raised);
  state.counters["dropped"] = static_cast<double>(after.dropped - before.dropped);
}

void DecodeEventsOff(benchmark::State& state) { DecodeWithEvents(state, nullptr); }
void DecodeStalledCollector(benchmark::State& state) { DecodeWithEvents(state, g_stalled); }
void DecodeAnsweringCollector(benchmark::State& state) { DecodeWithEvents(state, g_answering); }

BENCHMARK(DecodeEventsOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeStalledCollector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecodeAnsweringCollector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The settings file is looked up in the working directory.
  char folder_template[] = "/tmp/debug_event_bench.XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (folder == nullptr || chdir(folder) != 0) {
    std::fprintf(stderr, "debug_event_bench: cannot make a working folder\n");
    return 1;
  }
  std::filesystem::create_directory(".dbg");

  g_resolution = *tarnwick::FindResolution("720p");
  g_config.codec_warmup = kWarmup;
  g_config.codec_frames = kFrames;
  tarnwick::Run encoded;
  tarnwick::RunEncodeBenchmark(g_config, g_resolution, tarnwick::VideoCodecFor("mjpg"), &encoded,
                               &g_stream);
  if (!encoded.success) {
    std::fprintf(stderr, "debug_event_bench: the 720p MJPEG encode failed\n");
    return 1;
  }

  {
    Collector stalled(/*answers=*/false);
    Collector answering(/*answers=*/true);
    g_stalled = &stalled;
    g_answering = &answering;
    benchsupport::RatioReporter reporter(
        "decode FPS with events / without (720p MJPEG, the program's figure; stalled: goal >= "
        "0.90):",
        34,
        {{"stalled collector / events off", "DecodeEventsOff", "DecodeStalledCollector"},
         {"answering collector / events off", "DecodeEventsOff", "DecodeAnsweringCollector"}},
        benchsupport::RatioReporter::Time::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    SettleEvents();
    g_stalled = nullptr;
    g_answering = nullptr;
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
