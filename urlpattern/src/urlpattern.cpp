// Origin patterns: URL Pattern constructor strings split into their eight components, each
// compiled to literal text and full wildcards, and tested against a parsed URL.
//
// The syntax implemented is fixed text, '\' escapes and the full wildcard "*" in every
// component. Named groups (":name"), regular expressions ("(...)"), groups ("{...}") and the
// modifiers '?' and '+' are refused with a message, so a pattern never means something other
// than what it says.
#include "urlpattern/urlpattern.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace urlpattern {
namespace {

// One piece of a component pattern.
struct Part {
  enum class Kind { Text, Wildcard } kind;
  std::string text;
};

enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, kCount };

constexpr std::array<const char*, kCount> kNames = {"protocol", "username", "password", "hostname",
                                                     "port",     "pathname", "search",   "hash"};

// A component's pattern: a sequence of text and wildcards matched against the whole value.
struct ComponentPattern {
  std::vector<Part> parts;

  bool matches(std::string_view value) const {
    // A lone wildcard, the common case, matches every value.
    if (parts.size() == 1 && parts[0].kind == Part::Kind::Wildcard) return true;
    // Fixed text, and a wildcard followed by fixed text (a host's "*." and its domain), need no
    // backtracking.
    if (parts.size() == 1) return value == parts[0].text;
    if (parts.size() == 2 && parts[0].kind == Part::Kind::Wildcard && parts[1].kind == Part::Kind::Text) {
      const std::string& tail = parts[1].text;
      return value.size() >= tail.size() && value.substr(value.size() - tail.size()) == tail;
    }
    // Glob matching with backtracking to the last wildcard only, O(value * pattern).
    const std::vector<Part>& steps = parts;
    std::size_t s = 0, v = 0;
    std::size_t star = steps.size(), star_v = 0;
    auto text_at = [&](std::size_t step, std::size_t pos) {
      const std::string& t = steps[step].text;
      return value.substr(pos, t.size()) == t;
    };
    while (s < steps.size() || v < value.size()) {
      if (s < steps.size() && steps[s].kind == Part::Kind::Wildcard) {
        star = s++;
        star_v = v;
        continue;
      }
      if (s < steps.size() && text_at(s, v)) {
        v += steps[s].text.size();
        ++s;
        continue;
      }
      if (star != steps.size() && star_v < value.size()) {
        s = star + 1;
        v = ++star_v;
        continue;
      }
      return false;
    }
    return true;
  }
};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads one component's pattern text into parts, refusing the syntax this matcher lacks.
std::variant<ComponentPattern, std::string> compile_component(Component which, std::string_view text) {
  ComponentPattern out;
  auto add_text = [&](char c) {
    if (out.parts.empty() || out.parts.back().kind != Part::Kind::Text)
      out.parts.push_back(Part{Part::Kind::Text, {}});
    out.parts.back().text.push_back(c);
  };
  const std::string where = std::string(" in the ") + kNames[which] + " " + quoted(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\\') {
      if (i + 1 >= text.size()) return "trailing '\\'" + where;
      add_text(text[++i]);
    } else if (c == '*') {
      if (next == '?' || next == '+' || next == '*')
        return "modifiers after '*' are not supported" + where;
      out.parts.push_back(Part{Part::Kind::Wildcard, {}});
    } else if (c == ':' && (std::isalpha(next) || next == '_' || next == '$' || next >= 0x80)) {
      return "named groups are not supported" + where;
    } else if (c == '(' || c == ')') {
      return "regular expression groups are not supported" + where;
    } else if (c == '{' || c == '}') {
      return "'{...}' groups are not supported" + where;
    } else if (c == '?' || c == '+') {
      return std::string("the modifier '") + c + "' is not supported" + where;
    } else {
      add_text(c);
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme) != -1 || scheme == "file";
}

// Percent-encodes the bytes of fixed text that the URL parser would encode in that component.
std::string encode_text(Component which, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
    if (which == Pathname) encode = encode || c == '#' || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (which == Search) encode = encode || c == '#' || c == '\'';
    if (which == Hash) encode = encode || c == '`';
    if (encode) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Brings the fixed text of a component to the form the URL parser gives that component.
std::optional<std::string> canonicalize(Component which, std::string_view text, std::string_view scheme,
                                        std::string& error) {
  switch (which) {
    case Protocol:
      for (char c : text) {
        if (!is_scheme_char(c)) {
          error = "invalid scheme text " + quoted(text);
          return std::nullopt;
        }
      }
      return lower(text);
    case Hostname: {
      if (text.find('[') != std::string_view::npos || text.find(']') != std::string_view::npos) {
        error = "IPv6 host patterns are not supported";
        return std::nullopt;
      }
      // Hostnames compare in their parsed form: ASCII lower case, IDNA for others.
      bool ascii = true;
      for (unsigned char c : text) ascii = ascii && c < 0x80;
      std::string host = lower(text);
      if (!ascii) {
        auto mapped = weburl::domain_to_ascii(text);
        if (auto* err = std::get_if<weburl::ParseError>(&mapped)) {
          error = "invalid host text " + quoted(text) + ": " + err->reason;
          return std::nullopt;
        }
        host = std::get<std::string>(mapped);
      }
      for (char c : host) {
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == ':' || c == '\\' || c == '%' ||
            static_cast<unsigned char>(c) <= 0x20) {
          error = "invalid host text " + quoted(text);
          return std::nullopt;
        }
      }
      return host;
    }
    case Port: {
      for (char c : text) {
        if (c < '0' || c > '9') {
          error = "invalid port text " + quoted(text);
          return std::nullopt;
        }
      }
      if (text.empty()) return std::string();
      if (text.size() > 5 || std::stoul(std::string(text)) > 65535) {
        error = "port out of range " + quoted(text);
        return std::nullopt;
      }
      const unsigned long port = std::stoul(std::string(text));
      // The scheme's default port is no port, as the URL parser has it.
      if (static_cast<int>(port) == default_port(scheme)) return std::string();
      return std::to_string(port);
    }
    default:
      return encode_text(which, text);
  }
}

// The raw component texts of a constructor string, absent where the text names none.
struct Split {
  std::array<std::optional<std::string>, kCount> components;
};

// Finds the first of `stops` at or after `from` that is not escaped.
std::size_t find_unescaped(std::string_view text, std::size_t from, std::string_view stops) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (stops.find(text[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

std::variant<Split, std::string> split_constructor_string(std::string_view text) {
  // Syntax that would change how the text splits is refused before splitting: a name after a
  // ':' other than the scheme's (a named group), and a '?' right after '*' (a modifier, not the
  // start of the query).
  const std::size_t scheme_colon = find_unescaped(text, 0, ":");
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (text[i] == ':' && i != scheme_colon &&
        (std::isalpha(next) || next == '_' || next == '$' || next >= 0x80))
      return std::string("named groups (\":name\") are not supported");
    if (text[i] == '*' && (next == '?' || next == '+'))
      return std::string("modifiers after '*' are not supported");
  }
  Split split;
  auto& c = split.components;
  // The scheme, up to the first ':'.
  const std::size_t colon = find_unescaped(text, 0, ":/?#");
  if (colon == std::string_view::npos || text[colon] != ':' || colon == 0)
    return "the pattern must begin with a scheme and ':' (relative patterns are not supported)";
  c[Protocol] = std::string(text.substr(0, colon));
  std::size_t pos = colon + 1;
  const std::string scheme = lower(*c[Protocol]);
  if (text.substr(pos, 2) == "//") {
    // The authority, up to the path, the query or the fragment.
    pos += 2;
    const std::size_t end = std::min(find_unescaped(text, pos, "/?#"), text.size());
    std::string_view authority = text.substr(pos, end - pos);
    pos = end;
    // Credentials before the last '@'.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const std::size_t sep = find_unescaped(userinfo, 0, ":");
      c[Username] = std::string(userinfo.substr(0, sep));
      if (sep != std::string_view::npos) c[Password] = std::string(userinfo.substr(sep + 1));
      authority.remove_prefix(at + 1);
    }
    // The host, with brackets around an IPv6 address, then an optional port.
    std::size_t host_end = 0;
    if (!authority.empty() && authority[0] == '[') {
      host_end = authority.find(']');
      if (host_end == std::string_view::npos) return std::string("unclosed '[' in the host");
      ++host_end;
    } else {
      host_end = std::min(find_unescaped(authority, 0, ":"), authority.size());
    }
    c[Hostname] = std::string(authority.substr(0, host_end));
    if (host_end < authority.size()) {
      if (authority[host_end] != ':') return std::string("unexpected text after the host");
      c[Port] = std::string(authority.substr(host_end + 1));
    }
    if (c[Hostname]->empty()) return std::string("the pattern names no host");
  } else if (is_special(scheme)) {
    return "a pattern with the scheme " + quoted(scheme) + " needs \"//\" and a host";
  }
  // The path up to '?' or '#', then the query up to '#', then the fragment.
  const std::size_t path_end = std::min(find_unescaped(text, pos, "?#"), text.size());
  c[Pathname] = std::string(text.substr(pos, path_end - pos));
  pos = path_end;
  if (pos < text.size() && text[pos] == '?') {
    const std::size_t query_end = std::min(find_unescaped(text, pos + 1, "#"), text.size());
    c[Search] = std::string(text.substr(pos + 1, query_end - pos - 1));
    pos = query_end;
  }
  if (pos < text.size() && text[pos] == '#') c[Hash] = std::string(text.substr(pos + 1));
  return split;
}

}  // namespace

class CompiledPattern {
 public:
  std::array<ComponentPattern, kCount> components;
};

std::variant<RemoteAddressPattern, std::string> url_pattern_parse(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return "origin pattern " + quoted(text) + ": " + why;
  };
  auto split_or = split_constructor_string(text);
  if (auto* err = std::get_if<std::string>(&split_or)) return fail(*err);
  auto& raw = std::get<Split>(split_or).components;

  // The defaulting rules on top of the constructor string: credentials match anything; an empty
  // or missing path ("/" included), query and fragment match anything; a host without a port
  // matches only the default port.
  if (!raw[Username]) raw[Username] = "*";
  if (!raw[Password]) raw[Password] = "*";
  if (!raw[Pathname] || raw[Pathname]->empty() || *raw[Pathname] == "/") raw[Pathname] = "*";
  if (!raw[Search] || raw[Search]->empty()) raw[Search] = "*";
  if (!raw[Hash] || raw[Hash]->empty()) raw[Hash] = "*";
  if (!raw[Port]) raw[Port] = "";
  if (!raw[Hostname]) raw[Hostname] = "";

  auto compiled = std::make_shared<CompiledPattern>();
  std::string scheme;
  for (int i = 0; i < kCount; ++i) {
    const auto which = static_cast<Component>(i);
    auto component = compile_component(which, *raw[i]);
    if (auto* err = std::get_if<std::string>(&component)) return fail(*err);
    auto& pattern = std::get<ComponentPattern>(component);
    for (auto& part : pattern.parts) {
      if (part.kind != Part::Kind::Text) continue;
      std::string error;
      auto canonical = canonicalize(which, part.text, scheme, error);
      if (!canonical) return fail(error);
      part.text = std::move(*canonical);
    }
    // A port pattern that canonicalized to the default port is the empty port.
    if (which == Port && pattern.parts.size() == 1 && pattern.parts[0].kind == Part::Kind::Text &&
        pattern.parts[0].text.empty())
      pattern.parts.clear();
    if (which == Protocol && pattern.parts.size() == 1 && pattern.parts[0].kind == Part::Kind::Text)
      scheme = pattern.parts[0].text;
    compiled->components[static_cast<std::size_t>(i)] = std::move(pattern);
  }
  return RemoteAddressPattern{std::move(compiled), std::string(text)};
}

bool url_pattern_test(const RemoteAddressPattern& pattern, const weburl::Url& url) {
  if (!pattern.pattern) return false;
  const auto& c = pattern.pattern->components;
  // The components are read in place: a test allocates nothing.
  const auto text_or_empty = [](const auto& optional_text) -> std::string_view {
    return optional_text ? std::string_view(*optional_text) : std::string_view();
  };
  char port_digits[8];
  std::size_t port_size = 0;
  if (const std::optional<std::uint16_t> port = url.port()) {
    const auto [end, error] = std::to_chars(port_digits, port_digits + sizeof port_digits, *port);
    port_size = error == std::errc() ? static_cast<std::size_t>(end - port_digits) : 0;
  }
  return c[Protocol].matches(url.scheme()) && c[Username].matches(url.username()) &&
         c[Password].matches(url.password()) && c[Hostname].matches(text_or_empty(url.host_or_null())) &&
         c[Port].matches(std::string_view(port_digits, port_size)) && c[Pathname].matches(url.pathname()) &&
         c[Search].matches(text_or_empty(url.query())) && c[Hash].matches(text_or_empty(url.fragment()));
}

}  // namespace urlpattern
