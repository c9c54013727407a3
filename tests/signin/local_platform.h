#pragma once
// A loopback HTTP/1.1 server that plays the platform in the sign-in tests. It records every
// request and answers each path as the test scripts it.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace signin_test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header named `name` (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct ScriptedReply {
  enum class Mode {
    Answer,        // status, headers and body
    StallBody,     // a 200 head promising more body than is ever sent
    NeverAnswer,   // read the request, then answer nothing
    RedirectLoop,  // 302 back to the same path, for ever
    LateHeadThenStallBody,  // the StallBody head, sent only after `delay_ms`
    CutBody,       // a 200 head promising more body than is sent before the connection closes
  };
  Mode mode = Mode::Answer;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;

  static ScriptedReply json(int status, std::string body) {
    return ScriptedReply{Mode::Answer, status, std::move(body), {{"Content-Type", "application/json"}}, 0};
  }
  static ScriptedReply of(Mode mode, int delay_ms = 0) { return ScriptedReply{mode, 200, {}, {}, delay_ms}; }
};

class LocalPlatform {
 public:
  LocalPlatform();
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Answers `path` with `reply` from now on; unscripted paths get 404.
  void on(const std::string& path, ScriptedReply reply);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // How many connections were accepted.
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  ScriptedReply reply_for(const std::string& path) const;

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An origin on loopback where nothing listens: connections are refused.
std::string refused_origin();

}  // namespace signin_test
