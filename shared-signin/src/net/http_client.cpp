// The blocking HTTP client over libcurl. The only file that speaks curl.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "shared_signin/http.h"

namespace velmo::signin {
namespace {

using Clock = std::chrono::steady_clock;

// Bodies larger than this are not a sign-in reply; reading stops and the body counts as failed.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values may hold tab and visible bytes (and bytes from 0x80 up), no other control byte.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7F && c != ':';
  });
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// What one transfer has seen so far; filled by curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  BodyRead read = BodyRead::Read;
  bool location_seen = false;
  bool final_head = false;
  long status = 0;
  Clock::time_point head_at{};
  std::string body;
  bool body_too_large = false;
};

bool ascii_iprefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    if (a != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->location_seen = false;
  } else if (ascii_iprefix(line, "location:")) {
    t->location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    const bool interim = code >= 100 && code < 200;
    const bool redirect = code >= 300 && code < 400 && t->location_seen;  // curl follows it
    if (!interim && !redirect) {
      t->final_head = true;
      t->status = code;
      t->head_at = Clock::now();
      // Only a 2xx body is ever read; stop the transfer as soon as the head is known.
      if (code < 200 || code >= 300 || t->read == BodyRead::Skip) return 0;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->final_head) return n;  // the body of a redirect that curl follows
  if (t->body.size() + n > kMaxBody) {
    t->body_too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// The one place where curl's outcome becomes this library's view of a response: a final head
// seen makes a response (its body complete or failed); anything else is a transport failure.
Result<HttpResponse, NetErrorKind> map_transfer(const Transfer& t, CURLcode code, bool body_timed_out) {
  if (!t.final_head) return Err{NetErrorKind::Transport};
  HttpResponse response;
  response.status = t.status;
  if (t.status >= 200 && t.status < 300 && t.read == BodyRead::Read) {
    const bool complete = code == CURLE_OK && !body_timed_out && !t.body_too_large;
    response.body_state = complete ? HttpResponse::Body::Complete : HttpResponse::Body::Failed;
    if (complete) response.body = t.body;
  }
  return response;
}

}  // namespace

struct HttpClient::Impl {
  std::string origin;
  HttpClientSettings settings;
  CURLM* multi = nullptr;  // owns the pool of idle connections
  CURL* easy = nullptr;

  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

HttpClientSettings signin_client_settings() {
  return HttpClientSettings{std::chrono::seconds(4), std::chrono::seconds(8), std::string("VelmoDesktop-Signin/0.1.0")};
}

HttpClientSettings fallback_client_settings() {
  return HttpClientSettings{std::nullopt, std::chrono::seconds(30), std::nullopt};
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const std::string& HttpClient::origin() const { return impl_->origin; }
const HttpClientSettings& HttpClient::settings() const { return impl_->settings; }

Result<HttpClient, std::string> HttpClient::build(std::string origin, HttpClientSettings settings) {
  init_curl_once();
  if (settings.user_agent && !is_header_value(*settings.user_agent)) return Err{std::string("bad user agent")};
  auto impl = std::make_unique<Impl>();
  impl->origin = std::move(origin);
  impl->settings = std::move(settings);
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (impl->multi == nullptr || impl->easy == nullptr) return Err{std::string("HTTP transport can't be set up")};
  return HttpClient(std::move(impl));
}

Result<HttpResponse, NetErrorKind> HttpClient::post_json(std::string_view path, const std::string& body,
                                                         const std::vector<HttpHeader>& extra, BodyRead read) {
  Impl& c = *impl_;
  const std::string url = c.origin + std::string(path);

  // Headers that can't be sent fail the request before anything goes out.
  SlistPtr headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip for the small bodies sent here.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  for (const HttpHeader& h : extra) {
    if (!is_header_name(h.name) || !is_header_value(h.value)) return Err{NetErrorKind::Transport};
    const std::string line = h.name + ": " + h.value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (!headers) return Err{NetErrorKind::Transport};

  CURL* e = c.easy;
  curl_easy_reset(e);  // keeps the connection pool
  Transfer t;
  t.easy = e;
  t.read = read;

  const bool https_origin = c.origin.starts_with("https:");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never leave https once the origin is https.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https_origin ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (c.settings.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, c.settings.user_agent->c_str());
  if (c.settings.connect_timeout) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.settings.connect_timeout->count()));
  }

  if (curl_multi_add_handle(c.multi, e) != CURLM_OK) return Err{NetErrorKind::Transport};

  // The request timeout runs to the final response head; reading a body gets it again,
  // counted from the head's arrival.
  const auto start = Clock::now();
  const auto timeout = c.settings.request_timeout;
  bool timed_out = false;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(c.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(c.multi, &pending)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    int wait_ms = 1000;
    if (timeout) {
      const auto phase_start = t.final_head ? t.head_at : start;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(phase_start + *timeout - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
    }
    curl_multi_poll(c.multi, nullptr, 0, wait_ms, nullptr);
  }
  curl_multi_remove_handle(c.multi, e);

  if (timed_out && !t.final_head) return Err{NetErrorKind::Transport};
  return map_transfer(t, result, timed_out);
}

HttpClient http_client_with_fallback(std::string origin, HttpClientSettings first) {
  if (auto client = HttpClient::build(origin, std::move(first))) return std::move(client).value();
  if (auto client = HttpClient::build(std::move(origin), fallback_client_settings())) return std::move(client).value();
  std::fputs("velmo-signin: the HTTP client can't be built\n", stderr);
  std::abort();
}

HttpClient signin_http_client(std::string origin) {
  return http_client_with_fallback(std::move(origin), signin_client_settings());
}

}  // namespace velmo::signin
