// Origin patterns: URL Pattern constructor strings split into their eight components, each
// compiled to literal text and full wildcards, and tested against a parsed URL.
//
// The text is split as the standard's constructor string parser splits it: an escaped delimiter
// ("\:", "\@", "\/", "\?", "\#") ends its component as the plain one would. The syntax
// implemented within a component is fixed text, '\' escapes and the full wildcard "*". Named
// groups (":name", so also "data:text", whose ':' starts one), regular expressions ("(...)"),
// groups ("{...}") and the modifiers '?' and '+' are refused with a message, so a pattern never
// means something other than what it says. Fixed text is brought to the form the URL parser gives
// that component of an address, so an address matches a pattern written as its own text.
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

// A ':' followed by one of these starts a named group.
bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80; }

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
    } else if (c == ':' && is_name_start(next)) {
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

// How the URL parser treats an address's path, and so how a pattern's path text is brought to
// the same form: a special scheme's path, another scheme's path below an authority or beginning
// with '/', or an opaque path ("data:text"), which is kept as it is but for control bytes.
enum class PathForm { Special, Hierarchical, Opaque };

// What canonicalisation of a component's fixed text needs to know of the others.
struct CanonicalContext {
  std::string scheme;  // the scheme when the protocol is fixed text, else empty
  bool special = false;
  PathForm path_form = PathForm::Special;
};

// Where a piece of fixed text stands: the URL parser drops spaces and control bytes at the very
// end of an address, and encodes a space before a '?' or '#' differently in an opaque path, so
// the text is canonicalised with what follows it in mind.
struct PartPlace {
  bool only = true;             // the component is this one piece of fixed text
  bool last_in_component = true;
  bool component_ends_text = true;  // nothing of the pattern text follows the component
  bool ends_text() const { return last_in_component && component_ends_text; }
};

// The component `which` of `address` as the URL parser gives it, or nothing when it doesn't parse.
std::optional<std::string> parsed_component(std::string_view address, Component which) {
  const weburl::ParseResult parsed = weburl::parse(address);
  if (!parsed.ok()) return std::nullopt;
  const weburl::Url& url = parsed.value();
  switch (which) {
    case Username: return url.username();
    case Password: return url.password();
    case Hostname: return url.hostname();
    case Pathname: return url.pathname();
    case Search: return url.query().value_or(std::string());
    case Hash: return url.fragment().value_or(std::string());
    default: return std::nullopt;
  }
}

// `text` parsed inside `before` ... `after`, with the `strip` bytes that `after` adds to the
// component taken off the end again.
std::optional<std::string> parsed_between(std::string_view before, std::string_view text, std::string_view after,
                                          std::size_t strip, Component which) {
  auto out = parsed_component(std::string(before) + std::string(text) + std::string(after), which);
  if (!out || out->size() < strip) return std::nullopt;
  out->resize(out->size() - strip);
  return out;
}

// A path's fixed text in the form the URL parser gives it: percent-encoded with the set of the
// path's kind, dot segments removed. Text that doesn't begin with '/' (after a wildcard) is
// parsed behind a "/-" segment that is taken off again.
std::optional<std::string> canonical_path(std::string_view text, PathForm form, PartPlace place,
                                          std::string& error) {
  if (form == PathForm::Opaque) {
    // Inside an opaque path a space stays a space, but before a '?' or '#' it is encoded.
    const std::string_view after = place.ends_text() ? "" : place.last_in_component ? "?" : "x";
    auto path = parsed_between("foo:-", text, after, after == "x" ? 1 : 0, Pathname);
    if (!path || path->empty()) return std::nullopt;
    return path->substr(1);
  }
  const bool leading_slash = !text.empty() && text[0] == '/';
  const std::string base = form == PathForm::Special ? "https://h" : "foo://h";
  auto path = parsed_between(base + (leading_slash ? "" : "/-"), text, place.ends_text() ? "" : "?", 0, Pathname);
  if (!path) return std::nullopt;
  if (leading_slash) return path;
  // A ".." at the start of the text would take away the segment put in front of it.
  if (path->substr(0, 2) != "/-") {
    error = "dot segments right after a wildcard are not supported in the pathname " + quoted(text);
    return std::nullopt;
  }
  return path->substr(2);
}

// A host's fixed text in its parsed form. A whole host goes through the URL parser (IPv4 numbers,
// IDNA, "localhost" of file addresses, opaque hosts of other schemes); a piece beside a wildcard
// is brought to lower case and ASCII form on its own.
std::optional<std::string> canonical_host(std::string_view text, const CanonicalContext& context, PartPlace place,
                                          std::string& error) {
  if (text.find('[') != std::string_view::npos || text.find(']') != std::string_view::npos) {
    error = "IPv6 host patterns are not supported";
    return std::nullopt;
  }
  const auto refuse = [&]() -> std::optional<std::string> {
    error = "invalid host text " + quoted(text);
    return std::nullopt;
  };
  for (char c : text) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == ':' || c == '\\' || static_cast<unsigned char>(c) <= 0x20)
      return refuse();
  }
  const std::string scheme = !context.scheme.empty() ? context.scheme : context.special ? "https" : "foo";
  if (place.only || !context.special) {
    const weburl::ParseResult parsed = weburl::parse(scheme + "://" + std::string(text) + "/");
    // The whole text must have been read as the host.
    if (!parsed.ok() || parsed->pathname() != "/" || !parsed->username().empty() || parsed->port()) return refuse();
    return parsed->hostname();
  }
  if (text.find('%') != std::string_view::npos) return refuse();
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return lower(text);
  auto mapped = weburl::domain_to_ascii(text);
  if (auto* err = std::get_if<weburl::ParseError>(&mapped)) {
    error = "invalid host text " + quoted(text) + ": " + err->reason;
    return std::nullopt;
  }
  return std::get<std::string>(mapped);
}

// Brings the fixed text of a component to the form the URL parser gives that component.
std::optional<std::string> canonicalize(Component which, std::string_view text, const CanonicalContext& context,
                                        PartPlace place, std::string& error) {
  std::optional<std::string> out;
  switch (which) {
    case Protocol:
      for (char c : text) {
        if (!is_scheme_char(c)) {
          error = "invalid scheme text " + quoted(text);
          return std::nullopt;
        }
      }
      return lower(text);
    // The user name and the password are always followed by more of the address.
    case Username: out = parsed_component("foo://" + std::string(text) + "@h/", Username); break;
    case Password: out = parsed_component("foo://u:" + std::string(text) + "@h/", Password); break;
    case Hostname: return canonical_host(text, context, place, error);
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
      if (static_cast<int>(port) == default_port(context.scheme)) return std::string();
      return std::to_string(port);
    }
    case Pathname: out = canonical_path(text, context.path_form, place, error); break;
    case Search:
      // Special schemes encode "'" in the query too.
      out = parsed_between(context.special ? "https://h/?" : "foo://h/?", text, place.ends_text() ? "" : "#", 0,
                           Search);
      break;
    case Hash: out = parsed_between("foo://h/#", text, place.ends_text() ? "" : "x", place.ends_text() ? 0 : 1, Hash);
      break;
    case kCount: break;
  }
  if (!out && error.empty()) error = "invalid " + std::string(kNames[which]) + " text " + quoted(text);
  return out;
}

// The tokens of a constructor string that decide how it splits, as the standard's tokenizer
// makes them. Syntax this matcher refuses (names, regular expressions, groups) ends the reading.
struct Token {
  enum class Kind { Char, Escaped, Asterisk, Modifier, End } kind;
  std::size_t index;  // where the token begins in the text
  char value;         // the character, for an escape the escaped one
};

std::variant<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\\' && i + 1 < text.size()) {
      tokens.push_back({Token::Kind::Escaped, i, text[i + 1]});
      ++i;
    } else if (c == '*') {
      tokens.push_back({Token::Kind::Asterisk, i, c});
    } else if (c == '?' || c == '+') {
      if (!tokens.empty() && tokens.back().kind == Token::Kind::Asterisk)
        return std::string("modifiers after '*' are not supported");
      tokens.push_back({Token::Kind::Modifier, i, c});
    } else if (c == ':' && is_name_start(next)) {
      return std::string("named groups (\":name\") are not supported; write \"\\:\" for a ':' followed by a name");
    } else if (c == '(') {
      return std::string("regular expression groups are not supported");
    } else if (c == '{' || c == '}') {
      return std::string("'{...}' groups are not supported");
    } else {
      // Plain characters, a trailing '\' and a ':' that starts no name.
      tokens.push_back({Token::Kind::Char, i, c});
    }
  }
  tokens.push_back({Token::Kind::End, text.size(), 0});
  return tokens;
}

// The raw component texts of a constructor string, absent where the text names none.
struct Split {
  std::array<std::optional<std::string>, kCount> components;
  // Components the text itself holds, not filled in between two others.
  std::array<bool, kCount> written{};
  bool has_authority = false;
};

// The standard's constructor string parser, without groups (refused while tokenizing). It walks
// the tokens in states named by the component being read; a delimiter, plain or escaped, ends
// the component and starts the next.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view text, std::vector<Token> tokens)
      : text_(text), tokens_(std::move(tokens)) {}

  std::variant<Split, std::string> run() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].kind == Token::Kind::End) {
        if (state_ == State::Init) {
          // No scheme: a relative pattern, which this matcher does not take.
          return std::string("the pattern must begin with a scheme and ':' (relative patterns are not supported)");
        }
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (auto error = step()) return *error;
      index_ += increment_;
    }
    if (split_.components[Hostname] && !split_.components[Port]) split_.components[Port] = "";
    return split_;
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  std::optional<std::string> step() {
    switch (state_) {
      case State::Init:
        if (is(index_, ':')) rewind_and_set(State::Protocol);
        break;
      case State::Protocol:
        if (is(index_, ':')) {
          const std::string scheme = lower(component_text());
          special_ = protocol_may_be_special(scheme);
          if (is(index_ + 1, '/') && is(index_ + 2, '/')) {
            change_state(State::Authority, 3);
            split_.has_authority = true;
          } else if (special_) {
            return "a pattern with the scheme " + quoted(scheme) + " needs \"//\" and a host";
          } else {
            change_state(State::Pathname, 1);
          }
        }
        break;
      case State::Authority:
        if (is(index_, '@')) {
          rewind_and_set(State::Username);
        } else if (is(index_, '/') || is_search_prefix() || is(index_, '#')) {
          rewind_and_set(State::Hostname);
        }
        break;
      case State::Username:
        if (is(index_, ':')) {
          change_state(State::Password, 1);
        } else if (is(index_, '@')) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is(index_, '@')) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is(index_, '[')) {
          ++bracket_depth_;
        } else if (is(index_, ']')) {
          if (bracket_depth_ > 0) --bracket_depth_;
        } else if (is(index_, ':') && bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else {
          end_before_path();
        }
        break;
      case State::Port: end_before_path(); break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is(index_, '#')) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is(index_, '#')) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done: break;
    }
    return std::nullopt;
  }

  // In the host or the port: a path, a query or a fragment ends it.
  void end_before_path() {
    if (is(index_, '/')) {
      change_state(State::Pathname, 0);
    } else if (is_search_prefix()) {
      change_state(State::Search, 1);
    } else if (is(index_, '#')) {
      change_state(State::Hash, 1);
    }
  }

  // Whether the scheme text, a wildcard included, can stand for a special scheme.
  static bool protocol_may_be_special(std::string_view scheme) {
    if (scheme.find('*') != std::string_view::npos) return true;
    return is_special(scheme);
  }

  const Token& token(std::size_t at) const { return at < tokens_.size() ? tokens_[at] : tokens_.back(); }

  // A plain or escaped character with the value `c`.
  bool is(std::size_t at, char c) const {
    const Token& t = token(at);
    return (t.kind == Token::Kind::Char || t.kind == Token::Kind::Escaped) && t.value == c;
  }

  // A '?' that starts the query: plain or escaped, or the modifier token when nothing it could
  // modify comes before it (after '*' it is refused while tokenizing).
  bool is_search_prefix() const {
    if (is(index_, '?')) return true;
    const Token& t = token(index_);
    return t.kind == Token::Kind::Modifier && t.value == '?';
  }

  std::string component_text() const {
    const std::size_t begin = token(component_start_).index;
    return std::string(text_.substr(begin, token(index_).index - begin));
  }

  void rewind_and_set(State state) {
    index_ = component_start_;
    increment_ = 0;
    state_ = state;
  }

  static std::optional<Component> component_of(State state) {
    switch (state) {
      case State::Protocol: return Protocol;
      case State::Username: return Username;
      case State::Password: return Password;
      case State::Hostname: return Hostname;
      case State::Port: return Port;
      case State::Pathname: return Pathname;
      case State::Search: return Search;
      case State::Hash: return Hash;
      default: return std::nullopt;
    }
  }

  void change_state(State next, std::size_t skip) {
    auto& c = split_.components;
    if (const auto which = component_of(state_)) {
      c[*which] = component_text();
      split_.written[*which] = true;
    }
    const bool from_authority = state_ == State::Protocol || state_ == State::Authority ||
                                state_ == State::Username || state_ == State::Password;
    if (state_ != State::Init && next != State::Done) {
      // Components between the one read and the next are empty, as the standard fills them.
      if (from_authority && (next == State::Port || next == State::Pathname || next == State::Search ||
                             next == State::Hash) && !c[Hostname])
        c[Hostname] = "";
      if ((from_authority || state_ == State::Hostname || state_ == State::Port) &&
          (next == State::Search || next == State::Hash) && !c[Pathname])
        c[Pathname] = special_ ? "/" : "";
      if ((from_authority || state_ == State::Hostname || state_ == State::Port || state_ == State::Pathname) &&
          next == State::Hash && !c[Search])
        c[Search] = "";
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Split split_;
  State state_ = State::Init;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t component_start_ = 0;
  int bracket_depth_ = 0;
  bool special_ = false;
};

std::variant<Split, std::string> split_constructor_string(std::string_view text) {
  auto tokens = tokenize(text);
  if (auto* err = std::get_if<std::string>(&tokens)) return *err;
  auto split = ConstructorStringParser(text, std::move(std::get<std::vector<Token>>(tokens))).run();
  if (auto* done = std::get_if<Split>(&split); done && done->has_authority && done->components[Hostname] &&
                                               done->components[Hostname]->empty())
    return std::string("the pattern names no host");
  return split;
}

bool starts_with_slash(const ComponentPattern& pattern) {
  return !pattern.parts.empty() && pattern.parts[0].kind == Part::Kind::Text && !pattern.parts[0].text.empty() &&
         pattern.parts[0].text[0] == '/';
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
  Split& split = std::get<Split>(split_or);
  auto& raw = split.components;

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

  // Every component's parts first, so that the scheme and the form of the path are known when
  // the fixed text is canonicalised.
  std::array<ComponentPattern, kCount> parts;
  for (int i = 0; i < kCount; ++i) {
    auto component = compile_component(static_cast<Component>(i), *raw[i]);
    if (auto* err = std::get_if<std::string>(&component)) return fail(*err);
    parts[static_cast<std::size_t>(i)] = std::move(std::get<ComponentPattern>(component));
  }
  CanonicalContext context;
  ComponentPattern& protocol = parts[Protocol];
  for (auto& part : protocol.parts) {
    std::string error;
    auto canonical = part.kind == Part::Kind::Text ? canonicalize(Protocol, part.text, context, {}, error) : "";
    if (!canonical) return fail(error);
    part.text = std::move(*canonical);
  }
  if (protocol.parts.size() == 1 && protocol.parts[0].kind == Part::Kind::Text) context.scheme = protocol.parts[0].text;
  // A scheme with a wildcard counts as special when it can stand for a special one.
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    context.special = context.special || protocol.matches(scheme);
  }
  if (context.special) {
    context.path_form = PathForm::Special;
  } else if (split.has_authority || starts_with_slash(parts[Pathname])) {
    context.path_form = PathForm::Hierarchical;
  } else {
    context.path_form = PathForm::Opaque;
  }

  // Which component the pattern text ends with.
  Component last_written = Pathname;
  for (const Component which : {Search, Hash}) {
    if (split.written[which]) last_written = which;
  }

  auto compiled = std::make_shared<CompiledPattern>();
  for (int i = 0; i < kCount; ++i) {
    const auto which = static_cast<Component>(i);
    ComponentPattern& pattern = parts[static_cast<std::size_t>(i)];
    for (std::size_t p = 0; p < pattern.parts.size(); ++p) {
      Part& part = pattern.parts[p];
      if (part.kind != Part::Kind::Text || which == Protocol) continue;
      const PartPlace place{pattern.parts.size() == 1, p + 1 == pattern.parts.size(), which >= last_written};
      std::string error;
      auto canonical = canonicalize(which, part.text, context, place, error);
      if (!canonical) return fail(error);
      part.text = std::move(*canonical);
    }
    // A port pattern that canonicalized to the default port is the empty port.
    if (which == Port && pattern.parts.size() == 1 && pattern.parts[0].kind == Part::Kind::Text &&
        pattern.parts[0].text.empty())
      pattern.parts.clear();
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
