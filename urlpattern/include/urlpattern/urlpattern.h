#pragma once
// Origin patterns: WHATWG URL Pattern constructor strings compiled and tested against parsed URLs.
// On top of the standard: an empty or missing search or hash becomes "*", an empty, missing or "/"
// pathname becomes "*", a host without a port gets the empty port (default port only), and the
// user name and password match anything. Syntax this matcher does not implement fails to compile.
// Fixed text is compared in the form the URL parser gives that component of an address, so an
// address matches a pattern written as its own text.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "weburl/url.h"

namespace urlpattern {

class CompiledPattern;  // defined in the implementation

struct RemoteAddressPattern {
  // The compiled pattern, shared between copies of an access entry.
  std::shared_ptr<const CompiledPattern> pattern;
  // The text it was compiled from.
  std::string source;
};

// Compiles a constructor string such as "https://app.example.com" or "https://*.example.com".
std::variant<RemoteAddressPattern, std::string> url_pattern_parse(std::string_view text);

// True when all eight components of `url` match.
bool url_pattern_test(const RemoteAddressPattern& pattern, const weburl::Url& url);

}  // namespace urlpattern
