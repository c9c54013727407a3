#pragma once
// The HTTP exchange with the platform: a blocking client and the four sign-in requests.
// Operations log nothing; what a failure means is decided by their callers.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmo/platform.h"
#include "velmo/result.h"

namespace velmo::signin {

// Why a request gave no usable reply.
enum class NetErrorKind : int {
  Unauthorized = 0,  // status 401 or 403
  Transport = 1,     // not sent, no connection, no response head in time, any other non-2xx status
  BadResponse = 2,   // a 2xx body not read in time, not JSON, or lacking a required member
};

// The origin every request goes to: the build's platform origin.
inline std::string signin_origin() { return std::string(velmo::PLATFORM_ORIGIN); }

struct HttpClientSettings {
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: the transport's own
  std::optional<std::chrono::milliseconds> request_timeout;  // to the response head, and again for the body
  std::optional<std::string> user_agent;                     // none: no User-Agent header
};

// 4 s connection set-up, 8 s request timeout, "VelmoDesktop-Signin/0.1.0".
HttpClientSettings signin_client_settings();
// What a client falls back to when the first settings can't be built: 30 s, nothing else.
HttpClientSettings fallback_client_settings();

struct HttpHeader {
  std::string name;
  std::string value;
};

// Whether a response body should be read at all (the logout's never is).
enum class BodyRead { Read, Skip };

// A received response. The body is read only for 2xx statuses.
struct HttpResponse {
  enum class Body { NotRead, Complete, Failed };
  long status = 0;
  Body body_state = Body::NotRead;
  std::string body;
};

// A blocking HTTP/1.1 client bound to one origin. Keeps its idle connections between
// requests. Move-only; one thread at a time.
class HttpClient {
 public:
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& origin() const;
  const HttpClientSettings& settings() const;

  // POSTs `body` (already encoded JSON) to origin + path with Content-Type application/json.
  // Header values are never logged. Transport when the request can't be sent or no final
  // response head arrives within the request timeout.
  Result<HttpResponse, NetErrorKind> post_json(std::string_view path, const std::string& body,
                                               const std::vector<HttpHeader>& extra, BodyRead read);

  // Builds a client for `origin`; an error text when the transport can't be set up.
  static Result<HttpClient, std::string> build(std::string origin, HttpClientSettings settings);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client for `origin` with the sign-in settings, or with the fallback settings when those
// can't be built; aborts the process when neither can.
HttpClient signin_http_client(std::string origin = signin_origin());
// The same, starting from `first` instead of the sign-in settings.
HttpClient http_client_with_fallback(std::string origin, HttpClientSettings first);

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

// Compact JSON with object members in ascending byte order of their names.
std::string compact_json(const nlohmann::json& value);

// 401/403: Unauthorized; 2xx: the body as one JSON value (at most 128 levels deep, only
// white space after it) or BadResponse; anything else: Transport.
Result<nlohmann::json, NetErrorKind> read_json_response(HttpResponse&& response);

// POST /api/sso/ticket with "Authorization: Bearer <access>"; the reply's "ticket" (>= 16 bytes).
Result<std::string, NetErrorKind> mint_ticket(HttpClient& client, std::string_view access);
// POST /api/sso/client-session; the reply's user id, token and refresh token.
Result<ClientSession, NetErrorKind> exchange_client_session(HttpClient& client, std::string_view ticket);
// POST /api/auth/refresh; the new access token and refresh token.
Result<RefreshedSession, NetErrorKind> refresh_session(HttpClient& client, std::string_view refresh_token);
// POST /api/auth/logout {"everywhere":true,...}; the outcome is not read.
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

}  // namespace velmo::signin
