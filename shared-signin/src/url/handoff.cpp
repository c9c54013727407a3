// The session hand-off address and the next path it carries.
#include "shared_signin/handoff.h"

#include "../text.h"

namespace velmo::signin {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string pct_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string normalize_next_path(std::string_view address) {
  std::string_view text = detail::trim_unicode_space(address);
  // Drop the scheme and whatever precedes the first "://".
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    text.remove_prefix(scheme_end + 3);
  }
  // Drop the authority: everything before the first "/", "?" or "#".
  const auto cut = text.find_first_of("/?#");
  std::string result;
  if (cut == std::string_view::npos) {
    result = "/";
  } else if (text[cut] == '/') {
    result = std::string(text.substr(cut));
  } else {
    result = "/" + std::string(text.substr(cut));
  }
  // A path that starts with "//" would name another host.
  std::size_t drop = 0;
  while (result.size() - drop >= 2 && result[drop] == '/' && result[drop + 1] == '/') ++drop;
  result.erase(0, drop);
  if (result.empty()) result = "/";
  return result;
}

std::string session_handoff_url(std::string_view origin, std::string_view ticket, std::string_view next_path) {
  std::string url(origin);
  url += "/api/sso/session?ticket=";
  url += pct_encode(ticket);
  url += "&next=";
  url += pct_encode(next_path);
  return url;
}

}  // namespace velmo::signin
