// The basic URL parser and the URL serializer.
#include "weburl/url.h"

#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "text.h"

namespace weburl {

using detail::EncodeSet;
using detail::ascii_lower;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode_append;

namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

// The default port of a special scheme, -1 for none (file), -2 when the scheme is not special.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return -1;
  return -2;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme) != -2; }

// A Windows drive letter: an ASCII letter followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Whether the code points from `pos` start with a Windows drive letter that ends there or is
// followed by '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::u32string_view input, std::size_t pos) {
  if (pos + 2 > input.size()) return false;
  if (!is_ascii_alpha(input[pos]) || (input[pos + 1] != ':' && input[pos + 1] != '|')) return false;
  if (pos + 2 == input.size()) return true;
  const char32_t c = input[pos + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i]))
      return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") ||
         equals_lower(s, "%2e%2e");
}

// The URL record while it is being parsed.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when it is opaque
  std::vector<std::string> path;  // the segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const { return special_scheme(scheme); }

  // Shorten a URL's path: drop the last segment, but keep a lone drive letter of a file URL.
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  std::string serialized_path() const {
    if (opaque_path) return opaque;
    std::string out;
    for (const auto& segment : path) {
      out.push_back('/');
      out += segment;
    }
    return out;
  }
};

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Turns input text into a URL record and the record into a Url; a friend of Url.
class Parser {
 public:
  static ParseResult run(std::string_view input, const Url* base);
  static Record record_of(const Url& url);
  static Url finish(Record&& record);
};

Record Parser::record_of(const Url& url) {
  Record r;
  r.scheme = url.scheme_;
  r.username = url.username_;
  r.password = url.password_;
  r.host = url.host_;
  r.port = url.port_;
  r.opaque_path = url.opaque_path_;
  if (url.opaque_path_) {
    r.opaque = url.path_;
  } else {
    // The serialized path is "/"-joined segments; split it back.
    std::string_view p = url.path_;
    while (!p.empty()) {
      p.remove_prefix(1);
      const std::size_t slash = p.find('/');
      r.path.emplace_back(p.substr(0, slash));
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash);
    }
  }
  r.query = url.query_;
  r.fragment = url.fragment_;
  return r;
}

Url Parser::finish(Record&& r) {
  Url url;
  std::string path = r.serialized_path();
  // The URL serializer.
  std::string href = r.scheme + ":";
  if (r.host) {
    href += "//";
    if (!r.username.empty() || !r.password.empty()) {
      href += r.username;
      if (!r.password.empty()) href += ":" + r.password;
      href += "@";
    }
    href += *r.host;
    if (r.port) href += ":" + std::to_string(*r.port);
  }
  // A path beginning "//" without a host would read back as an authority; "/." keeps it a path.
  if (!r.host && !r.opaque_path && r.path.size() > 1 && r.path[0].empty()) href += "/.";
  href += path;
  if (r.query) href += "?" + *r.query;
  if (r.fragment) href += "#" + *r.fragment;
  url.href_ = std::move(href);
  url.scheme_ = std::move(r.scheme);
  url.username_ = std::move(r.username);
  url.password_ = std::move(r.password);
  url.host_ = std::move(r.host);
  url.port_ = r.port;
  url.path_ = std::move(path);
  url.opaque_path_ = r.opaque_path;
  url.query_ = std::move(r.query);
  url.fragment_ = std::move(r.fragment);
  return url;
}

ParseResult Parser::run(std::string_view raw, const Url* base_url) {
  std::u32string decoded = detail::utf8_decode(raw);
  // Strip leading and trailing C0 controls and spaces.
  std::size_t begin = 0, end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  // Remove every ASCII tab and newline.
  std::u32string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) input.push_back(c);
  }

  std::optional<Record> base_storage;
  if (base_url) base_storage = record_of(*base_url);
  const Record* base = base_storage ? &*base_storage : nullptr;

  Record url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;

  auto at = [&](std::ptrdiff_t i) -> char32_t {
    return (i >= 0 && i < size) ? input[static_cast<std::size_t>(i)] : kEof;
  };
  auto remaining_starts_with = [&](char32_t c) { return at(pointer + 1) == c; };
  auto failure = [](const char* reason) { return ParseResult(ParseError{reason}); };
  auto buffer_utf8 = [&]() { return detail::utf8_encode(buffer); };

  for (;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        // A letter begins a scheme; anything else means there is none.
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        // Scheme code points up to ':'; anything else means the input had no scheme.
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          // The scheme ends; where to go depends on its kind and on the base.
          url.scheme = buffer_utf8();
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // Without a scheme the input needs a base; an opaque-path base only takes a fragment.
        if (!base || (base->opaque_path && c != '#')) return failure("missing scheme");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" begins an authority, anything else is relative to the base.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        // After "scheme:/", a second '/' begins an authority.
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // Take the base's scheme; a slash means a new path, else the base's parts carry over.
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        // "//" begins an authority; a single slash keeps the base's authority.
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Expect "//", but go on without it.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Any number of further slashes and backslashes is skipped.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        // Collect up to the end of the authority; an '@' turns what came before into credentials.
        if (c == '@') {
          // The buffer so far was credentials; a second '@' becomes part of them.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password : url.username, b,
                                  EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          // End of the authority: credentials without a host fail; re-read the buffer as host.
          if (at_sign_seen && buffer.empty()) return failure("missing host after credentials");
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // The host runs to ':' (outside brackets) or to the end of the authority.
        if (c == ':' && !inside_brackets) {
          // A ':' outside brackets ends the host and begins the port.
          if (buffer.empty()) return failure("missing host");
          auto host = detail::parse_host(buffer, !url.is_special());
          if (auto* err = std::get_if<ParseError>(&host)) return ParseResult(std::move(*err));
          url.host = std::move(std::get<std::string>(host));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          // End of the host; special schemes need a non-empty one.
          --pointer;
          if (url.is_special() && buffer.empty()) return failure("missing host");
          auto host = detail::parse_host(buffer, !url.is_special());
          if (auto* err = std::get_if<ParseError>(&host)) return ParseResult(std::move(*err));
          url.host = std::move(std::get<std::string>(host));
          buffer.clear();
          state = State::PathStart;
        } else {
          // Brackets protect the ':' of an IPv6 address.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        // Digits up to the end of the authority; anything else fails.
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                   (url.is_special() && c == '\\')) {
          // The port ends: it must fit 16 bits; the scheme's default port becomes null.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return failure("port out of range");
            }
            if (static_cast<int>(port) == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return failure("invalid port");
        }
        break;

      case State::File:
        // A file URL always has a host, empty unless one is given.
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // A drive letter starts a new path; anything else is relative to the base's.
            url.query.reset();
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        // "//" begins a file host; one slash keeps the base's host.
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          // One slash: keep the base's host, and its drive letter when the input has none.
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input, static_cast<std::size_t>(pointer)) &&
                !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        // The file host runs to the next slash, '?' or '#'; a drive letter there is a path.
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          const std::string text = buffer_utf8();
          if (is_windows_drive_letter(text)) {
            // "file://C:" is a drive letter, not a host; the buffer goes on to the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer, !url.is_special());
            if (auto* err = std::get_if<ParseError>(&host)) return ParseResult(std::move(*err));
            std::string h = std::move(std::get<std::string>(host));
            // "localhost" is the empty host of a file URL.
            if (h == "localhost") h.clear();
            url.host = std::move(h);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        // The path begins; non-special URLs may go straight to the query or fragment.
        if (url.is_special()) {
          // Special URLs always have a path beginning with '/'.
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        // Segments end at '/' (or '\' when special), '?', '#' or the end.
        if (c == kEof || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
          // A segment ends: ".." pops, "." is dropped, a file drive letter is normalized.
          std::string segment = buffer_utf8();
          const bool slash = c == '/' || (url.is_special() && c == '\\');
          if (is_double_dot(segment)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(segment)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) {
              segment[1] = ':';
            }
            url.path.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          // Path code points are percent-encoded as they come; the buffer holds the result.
          std::string encoded;
          percent_encode_append(encoded, c, EncodeSet::Path);
          buffer.append(encoded.begin(), encoded.end());
        }
        break;

      case State::OpaquePath:
        // An opaque path runs to '?' or '#', with only C0 controls and non-ASCII encoded.
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so it survives re-parsing.
          const char32_t next = at(pointer + 1);
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode_append(url.opaque, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        // The query runs to '#'; special URLs also encode the apostrophe.
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_append(*url.query, c,
                                url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        // The fragment runs to the end.
        if (c != kEof) percent_encode_append(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // The run ends once the pointer is at the end after a step (steps may move it back).
    if (pointer >= size) break;
  }
  return ParseResult(finish(std::move(url)));
}

std::string Url::host() const {
  std::string out = hostname();
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

bool Url::is_special() const { return special_scheme(scheme_); }

std::string Url::origin() const {
  // A blob URL has the origin of the http(s) URL in its path.
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https"))
      return inner->origin();
    return "null";
  }
  // The special schemes but file have a tuple origin; the rest are opaque.
  if (is_special() && scheme_ != "file") return scheme_ + "://" + host();
  return "null";
}

ParseResult parse(std::string_view input, const Url* base) {
  try {
    return Parser::run(input, base);
  } catch (const std::exception&) {
    // Only allocation can throw here; report it as a failure rather than let it escape.
    return ParseResult(ParseError{"out of memory"});
  }
}

std::variant<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  try {
    return detail::domain_to_ascii_code_points(detail::utf8_decode(domain));
  } catch (const std::exception&) {
    return ParseError{"out of memory"};
  }
}

}  // namespace weburl
