// An in-process HTTP server on 127.0.0.1 for the client tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vr::test {

class LocalServer {
 public:
  LocalServer() {
    svr.set_keep_alive_max_count(1000);
    svr.set_keep_alive_timeout(1);
    svr.set_tcp_nodelay(true);
  }
  ~LocalServer() {
    stopping_ = true;
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Starts serving the routes added to `svr` so far.
  void start() {
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Waits `ms`, cut short when the server is being stopped, so a stalled
  // handler does not hold up the end of a test.
  void pause(int ms) const {
    for (int waited = 0; waited < ms && !stopping_; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  httplib::Server svr;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vr::test
