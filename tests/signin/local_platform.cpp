#include "local_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace signin_test {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Drops the white space between the colon and the value; the value itself is kept as sent.
std::string skip_leading_space(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

int bind_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == wanted) return v;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  const std::string wanted = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

LocalPlatform::LocalPlatform() {
  listen_fd_ = bind_loopback(&port_);
  if (::listen(listen_fd_, 64) != 0) throw std::runtime_error("listen failed");
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalPlatform::~LocalPlatform() {
  // The wake pipe stays readable once written, which stops every connection thread.
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LocalPlatform::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LocalPlatform::on(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> LocalPlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LocalPlatform::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

ScriptedReply LocalPlatform::reply_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = replies_.find(path);
  if (it != replies_.end()) return it->second;
  return ScriptedReply{ScriptedReply::Mode::Answer, 404, "not here", {}, 0};
}

void LocalPlatform::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalPlatform::serve(int fd) {
  std::string buffer;
  // Reads more bytes into `buffer`; false when the peer closed or the server stops.
  auto fill = [&]() {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  auto hold_until_stop = [&]() {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return;
      char chunk[4096];
      if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
    }
  };

  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        ::close(fd);
        return;
      }
    }
    RecordedRequest request;
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) request.headers.emplace_back(line.substr(0, colon), skip_leading_space(line.substr(colon + 1)));
      pos = next + 2;
    }
    const std::size_t length = request.has_header("Content-Length") ? std::stoul(request.header("Content-Length")) : 0;
    while (buffer.size() < length) {
      if (!fill()) {
        ::close(fd);
        return;
      }
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }

    const ScriptedReply reply = reply_for(request.path);
    std::string out;
    switch (reply.mode) {
      case ScriptedReply::Mode::NeverAnswer:
        hold_until_stop();
        ::close(fd);
        return;
      case ScriptedReply::Mode::LateHeadThenStallBody: {
        pollfd wake = {wake_[0], POLLIN, 0};
        if (::poll(&wake, 1, reply.delay_ms) != 0) {
          ::close(fd);
          return;
        }
      }
        [[fallthrough]];
      case ScriptedReply::Mode::StallBody:
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ticket\":");
        hold_until_stop();
        ::close(fd);
        return;
      case ScriptedReply::Mode::CutBody:
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ticket\":\"0123456789abcdef\"}");
        ::close(fd);
        return;
      case ScriptedReply::Mode::RedirectLoop:
        out = "HTTP/1.1 302 Found\r\nLocation: " + request.path + "\r\nContent-Length: 0\r\n\r\n";
        break;
      case ScriptedReply::Mode::Answer:
        out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        break;
    }
    if (!send_all(fd, out)) {
      ::close(fd);
      return;
    }
    if (lower(request.header("Connection")) == "close") {
      ::close(fd);
      return;
    }
  }
}

std::string refused_origin() {
  int port = 0;
  const int fd = bind_loopback(&port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace signin_test
