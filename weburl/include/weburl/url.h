#pragma once
// A URL parser and serializer that follows the WHATWG URL Standard.
// This header is the library's whole interface.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace weburl {

// A parsed URL. Components are stored serialized, as the standard's getters report them.
class Url {
 public:
  // The serialization of the whole URL.
  const std::string& href() const { return href_; }
  // The scheme, lower case, without the ':' ("https").
  const std::string& scheme() const { return scheme_; }
  // The scheme with its ':' ("https:"), as the standard's protocol getter.
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // True when the URL's host is not null (an empty host counts as a host).
  bool has_host() const { return host_.has_value(); }
  // The serialized host ("example.com", "[::1]", "1.2.3.4"); empty when the host is null.
  std::string hostname() const { return host_.value_or(std::string()); }
  const std::optional<std::string>& host_or_null() const { return host_; }
  // The port, absent when null or when it is the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port as text ("" when absent), as the standard's port getter.
  std::string port_text() const { return port_ ? std::to_string(*port_) : std::string(); }
  // hostname, then ':' and the port when there is one (the standard's host getter).
  std::string host() const;
  // The serialized path ("/a/b", or the opaque path's text).
  const std::string& pathname() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The query without '?', absent when null.
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without '#', absent when null.
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "?query", or "" when the query is null or empty (the standard's search getter).
  std::string search() const;
  // "#fragment", or "" when the fragment is null or empty (the standard's hash getter).
  std::string hash() const;
  // The ASCII serialization of the URL's origin; "null" for an opaque origin.
  std::string origin() const;
  // True for the special schemes: ftp, file, http, https, ws, wss.
  bool is_special() const;

 private:
  friend class Parser;
  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Why an input is not a URL: a short reason, such as "invalid host".
struct ParseError {
  std::string reason;
};

// Either a URL or a failure.
class ParseResult {
 public:
  ParseResult(Url url) : state_(std::move(url)) {}
  ParseResult(ParseError error) : state_(std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const Url& value() const { return std::get<0>(state_); }
  Url& value() { return std::get<0>(state_); }
  const Url* operator->() const { return &value(); }
  const Url& operator*() const { return value(); }
  const std::string& error() const { return std::get<1>(state_).reason; }

 private:
  std::variant<Url, ParseError> state_;
};

// The basic URL parser: `input` against an optional `base`. Any byte sequence is accepted;
// bytes that are not valid UTF-8 are read as U+FFFD.
ParseResult parse(std::string_view input, const Url* base = nullptr);

// The standard's "domain to ASCII" (UTS #46, non-transitional, no STD3 rules, no DNS length check)
// followed by the forbidden domain code point check: the ASCII domain, or an error.
std::variant<std::string, ParseError> domain_to_ascii(std::string_view domain);

}  // namespace weburl
