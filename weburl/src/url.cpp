// The basic URL parser and the URL serializer.
//
// The parser reads the input's UTF-8 bytes directly: every state but the host's only looks at
// ASCII, and each percent-encode set holds every byte from 0x80 up, so a non-ASCII code point is
// encoded byte by byte as it stands. The serialization is written as the states go into one
// buffer, with the offset of each component kept; the path is normalised in that buffer. The
// components of the Url are cut from it at the end.
#include "weburl/url.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host.h"
#include "text.h"

namespace weburl {

using detail::ascii_lower_byte;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

namespace {

constexpr int kEof = -1;

// Whether the scheme is special, and its default port (-1 for none).
enum class SchemeKind { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

SchemeKind scheme_kind(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::Ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::Wss;
      if (scheme == "ftp") return SchemeKind::Ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::Http;
      if (scheme == "file") return SchemeKind::File;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::Https;
      break;
    default:
      break;
  }
  return SchemeKind::NotSpecial;
}

int default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::Http:
    case SchemeKind::Ws:
      return 80;
    case SchemeKind::Https:
    case SchemeKind::Wss:
      return 443;
    case SchemeKind::Ftp:
      return 21;
    case SchemeKind::File:
    case SchemeKind::NotSpecial:
      return -1;
  }
  return -1;
}

// A Windows drive letter: an ASCII letter followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Whether the bytes from `pos` start with a Windows drive letter that ends there or is followed
// by '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::string_view input, std::size_t pos) {
  if (pos + 2 > input.size()) return false;
  if (!is_ascii_alpha(static_cast<unsigned char>(input[pos])) || (input[pos + 1] != ':' && input[pos + 1] != '|'))
    return false;
  if (pos + 2 == input.size()) return true;
  const char c = input[pos + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  return (s.size() == 1 && s[0] == '.') || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s[0] == '.' && s[1] == '.';
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) || (is_single_dot(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// Byte classes of the states that copy runs: 0 copies, 1 is percent-encoded, 2 ends the run.
enum RunTable : std::size_t { kPathSpecial, kPathOther, kQuerySpecial, kQueryOther, kFragment, kOpaque, kRunTables };

constexpr std::array<std::array<std::uint8_t, 256>, kRunTables> make_run_tables() {
  std::array<std::array<std::uint8_t, 256>, kRunTables> t{};
  for (unsigned c = 0; c < 256; ++c) {
    auto cls = [c](std::uint8_t set, const char* stops) -> std::uint8_t {
      for (const char* s = stops; *s; ++s) {
        if (static_cast<unsigned char>(*s) == c) return 2;
      }
      return detail::in_set_slow(c, set) ? 1 : 0;
    };
    t[kPathSpecial][c] = cls(detail::kPathSet, "/\\?#");
    t[kPathOther][c] = cls(detail::kPathSet, "/?#");
    t[kQuerySpecial][c] = cls(detail::kSpecialQuerySet, "#");
    t[kQueryOther][c] = cls(detail::kQuerySet, "#");
    t[kFragment][c] = cls(detail::kFragmentSet, "");
    t[kOpaque][c] = cls(detail::kC0ControlSet, "?# ");
  }
  return t;
}
constexpr auto kRun = make_run_tables();

// Copies and encodes bytes of `input` from `i` into `out` until a byte of class 2 or the end;
// answers where it stopped.
std::size_t copy_run(std::string& out, std::string_view input, std::size_t i, const std::array<std::uint8_t, 256>& table) {
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  for (;;) {
    const std::size_t run = i;
    // Eight bytes a step while none of them needs a look.
    while (i + 8 <= n && (table[p[i]] | table[p[i + 1]] | table[p[i + 2]] | table[p[i + 3]] | table[p[i + 4]] |
                          table[p[i + 5]] | table[p[i + 6]] | table[p[i + 7]]) == 0) {
      i += 8;
    }
    while (i < n && table[p[i]] == 0) ++i;
    if (i > run) out.append(input.data() + run, i - run);
    if (i >= n || table[p[i]] == 2) return i;
    detail::append_percent_byte(out, p[i++]);
  }
}

// Byte classes of the authority: what ends it, and the bytes its states look at.
enum AuthorityClass : std::uint8_t { kEnds = 1, kBackslash = 2, kAt = 4, kColon = 8, kBracket = 16 };

constexpr std::array<std::uint8_t, 256> make_authority_table() {
  std::array<std::uint8_t, 256> t{};
  t['/'] = t['?'] = t['#'] = kEnds;
  t['\\'] = kBackslash;
  t['@'] = kAt;
  t[':'] = kColon;
  t['['] = t[']'] = kBracket;
  return t;
}
constexpr auto kAuthority = make_authority_table();

// The first index from `i` whose byte has a class in `mask`, or `n`; eight bytes a step while
// none has.
std::size_t scan(const unsigned char* p, std::size_t i, std::size_t n, std::uint8_t mask) {
  while (i + 8 <= n && ((kAuthority[p[i]] | kAuthority[p[i + 1]] | kAuthority[p[i + 2]] | kAuthority[p[i + 3]] |
                         kAuthority[p[i + 4]] | kAuthority[p[i + 5]] | kAuthority[p[i + 6]] | kAuthority[p[i + 7]]) &
                        mask) == 0) {
    i += 8;
  }
  while (i < n && (kAuthority[p[i]] & mask) == 0) ++i;
  return i;
}

void append_number(std::string& out, unsigned value) {
  char text[8];
  std::size_t n = sizeof text;
  do {
    text[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(text + n, sizeof text - n);
}

// Working buffers of the parser, kept per thread so a parse allocates only its result.
struct Scratch {
  std::string out;    // the serialization being written
  std::string input;  // the input, when it had to be changed (tabs, newlines, bad UTF-8)
  // Past this size a buffer is freed after the parse rather than kept.
  static constexpr std::size_t kKeep = 1 << 16;
  void release() {
    if (out.capacity() > kKeep) std::string().swap(out);
    if (input.capacity() > kKeep) std::string().swap(input);
  }
};

thread_local Scratch g_scratch;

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

// Turns input text into a Url; a friend of Url.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, std::string& out) : input_(input), base_(base), out_(out) {}
  ParseResult run();

 private:
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && i < size_) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
  }
  bool special() const { return kind_ != SchemeKind::NotSpecial; }
  bool is_file() const { return kind_ == SchemeKind::File; }
  // '/' always ends an authority, a host, a port and a path segment; '\' too when special.
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  std::string_view path_text() const { return std::string_view(out_).substr(path_start_); }
  bool path_empty() const { return out_.size() == path_start_; }

  void set_scheme(std::string_view scheme) {
    out_.assign(scheme);
    out_.push_back(':');
    kind_ = scheme_kind(scheme);
  }
  // Begins the authority ("//"); credentials and host follow.
  void begin_authority() {
    out_ += "//";
    has_host_ = true;
    user_start_ = user_end_ = pass_start_ = pass_end_ = out_.size();
    host_start_ = host_end_ = out_.size();
  }
  // Replaces the host (of a file URL, before anything follows it).
  void replace_host(const std::optional<std::string>& host) {
    out_.resize(host_start_);
    if (host) out_ += *host;
    host_end_ = out_.size();
  }
  void begin_path() { path_start_ = out_.size(); }
  // The base's credentials, host and port, or no host when the base has none.
  void copy_base_authority() {
    if (!base_->host_) return;
    begin_authority();
    out_ += base_->username_;
    user_end_ = out_.size();
    pass_start_ = pass_end_ = out_.size();
    if (!base_->password_.empty()) {
      out_.push_back(':');
      pass_start_ = out_.size();
      out_ += base_->password_;
      pass_end_ = out_.size();
    }
    if (user_end_ > user_start_ || pass_end_ > pass_start_) out_.push_back('@');
    host_start_ = out_.size();
    out_ += *base_->host_;
    host_end_ = out_.size();
    port_ = base_->port_;
    if (port_) {
      out_.push_back(':');
      append_number(out_, *port_);
    }
  }
  void copy_base_path() { out_ += base_->path_; }
  // Shorten a URL's path: drop the last segment, but keep a lone drive letter of a file URL.
  void shorten_path() {
    const std::string_view path = path_text();
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    if (is_file() && last == 0 && is_normalized_windows_drive_letter(path.substr(1))) return;
    out_.resize(path_start_ + last);
  }
  void begin_query() {
    path_end_ = out_.size();
    query_start_ = out_.size();
    out_.push_back('?');
  }
  void begin_fragment() {
    if (!query_start_) path_end_ = out_.size();
    fragment_start_ = out_.size();
    out_.push_back('#');
  }
  // The base's query, when the base has one; the path ends before it.
  void copy_base_query() {
    path_end_ = out_.size();
    if (!base_->query_) return;
    query_start_ = out_.size();
    out_.push_back('?');
    out_ += *base_->query_;
  }
  // Where a path that ended at `c` goes on: the query, the fragment, or nowhere (the end).
  State after_path(int c, State state) {
    if (c == '?') {
      begin_query();
      return State::Query;
    }
    if (c == '#') {
      begin_fragment();
      return State::Fragment;
    }
    return state;
  }
  // Ends a path segment that began at `segment` (its '/'), `c` being what ended it.
  void end_segment(std::size_t segment, int c);
  ParseResult failure(const char* reason) const { return ParseResult(ParseError{reason}); }
  ParseResult finish();

  std::string_view input_;
  const Url* base_;
  std::string& out_;
  std::ptrdiff_t size_ = 0;
  SchemeKind kind_ = SchemeKind::NotSpecial;
  SchemeKind base_kind_ = SchemeKind::NotSpecial;
  // Offsets into out_ of the components written so far.
  bool has_host_ = false;
  bool opaque_path_ = false;
  std::size_t user_start_ = 0, user_end_ = 0, pass_start_ = 0, pass_end_ = 0;
  std::size_t host_start_ = 0, host_end_ = 0;
  std::optional<std::uint16_t> port_;
  std::size_t path_start_ = 0;
  std::size_t path_end_ = std::string::npos;
  std::optional<std::size_t> query_start_, fragment_start_;
};

void Parser::end_segment(std::size_t segment, int c) {
  // A segment ends: ".." pops, "." is dropped, a file drive letter is normalized.
  const std::string_view text = std::string_view(out_).substr(segment + 1);
  const bool slash = is_slash(c);
  if (is_double_dot(text)) {
    out_.resize(segment);
    shorten_path();
    if (!slash) out_.push_back('/');
  } else if (is_single_dot(text)) {
    out_.resize(segment);
    if (!slash) out_.push_back('/');
  } else if (is_file() && segment == path_start_ && is_windows_drive_letter(text)) {
    out_[segment + 2] = ':';
  }
}

ParseResult Parser::run() {
  size_ = static_cast<std::ptrdiff_t>(input_.size());
  if (base_) base_kind_ = scheme_kind(base_->scheme_);
  out_.clear();
  State state = State::SchemeStart;
  std::ptrdiff_t pointer = 0;
  // A drive letter that the FileHost state hands on to the path.
  std::string_view drive_letter;

  for (;; ++pointer) {
    const int c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        // A letter begins a scheme; anything else means there is none.
        if (is_ascii_alpha(static_cast<char32_t>(c == kEof ? 0 : c))) {
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme: {
        // Scheme code points up to ':'; anything else means the input had no scheme.
        std::ptrdiff_t i = pointer;
        int d = c;
        while (d != kEof && (is_ascii_alnum(static_cast<char32_t>(d)) || d == '+' || d == '-' || d == '.')) d = at(++i);
        if (d == ':') {
          // The scheme ends; where to go depends on its kind and on the base.
          out_.assign(input_.substr(0, static_cast<std::size_t>(i)));
          for (char& ch : out_) ch = ascii_lower_byte(ch);
          kind_ = scheme_kind(out_);
          out_.push_back(':');
          pointer = i;
          if (is_file()) {
            state = State::File;
          } else if (special() && base_ && base_kind_ == kind_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            opaque_path_ = true;
            begin_path();
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          state = State::NoScheme;
          pointer = -1;
        }
        break;
      }

      case State::NoScheme:
        // Without a scheme the input needs a base; an opaque-path base only takes a fragment.
        if (!base_ || (base_->opaque_path_ && c != '#')) return failure("missing scheme");
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          opaque_path_ = true;
          begin_path();
          copy_base_path();
          copy_base_query();
          begin_fragment();
          state = State::Fragment;
        } else if (base_kind_ != SchemeKind::File) {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" begins an authority, anything else is relative to the base.
        if (c == '/' && at(pointer + 1) == '/') {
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
          begin_path();
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // Take the base's scheme; a slash means a new path, else the base's parts carry over.
        if (out_.empty()) set_scheme(base_->scheme_);
        if (is_slash(c)) {
          state = State::RelativeSlash;
        } else {
          copy_base_authority();
          begin_path();
          copy_base_path();
          if (c == '?') {
            begin_query();
            state = State::Query;
          } else if (c == '#') {
            copy_base_query();
            begin_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            shorten_path();
            state = State::Path;
            --pointer;
          } else {
            copy_base_query();
          }
        }
        break;

      case State::RelativeSlash:
        // "//" begins an authority; a single slash keeps the base's authority.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_base_authority();
          begin_path();
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Expect "//", but go on without it.
        if (c == '/' && at(pointer + 1) == '/') {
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

      case State::Authority: {
        // The authority runs to its end; up to its last '@' it holds credentials, split at the
        // first ':' and percent-encoded (an earlier '@' becomes "%40" in them).
        begin_authority();
        const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
        const std::size_t n = input_.size();
        const std::uint8_t ends = special() ? (kEnds | kBackslash) : kEnds;
        std::size_t end = static_cast<std::size_t>(pointer);
        std::ptrdiff_t last_at = -1;
        for (;;) {
          end = scan(p, end, n, static_cast<std::uint8_t>(ends | kAt));
          if (end >= n || (kAuthority[p[end]] & ends)) break;
          last_at = static_cast<std::ptrdiff_t>(end++);
        }
        if (last_at >= 0) {
          const std::string_view credentials = input_.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(last_at - pointer));
          const std::size_t colon = credentials.find(':');
          detail::append_encoded(out_, credentials.substr(0, colon), detail::kUserinfoSet);
          user_end_ = out_.size();
          pass_start_ = pass_end_ = out_.size();
          if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            out_.push_back(':');
            pass_start_ = out_.size();
            detail::append_encoded(out_, credentials.substr(colon + 1), detail::kUserinfoSet);
            pass_end_ = out_.size();
          }
          if (user_end_ > user_start_ || pass_end_ > pass_start_) out_.push_back('@');
          // Credentials without a host fail.
          if (static_cast<std::size_t>(last_at) + 1 == end) return failure("missing host after credentials");
          pointer = last_at + 1;
        }
        host_start_ = host_end_ = out_.size();
        state = State::Host;
        --pointer;
        break;
      }

      case State::Host: {
        // The host runs to ':' (outside brackets) or to the end of the authority.
        const auto* p = reinterpret_cast<const unsigned char*>(input_.data());
        const std::size_t n = input_.size();
        const std::uint8_t ends = special() ? (kEnds | kBackslash) : kEnds;
        std::size_t end = static_cast<std::size_t>(pointer);
        bool inside_brackets = false;
        for (;;) {
          end = scan(p, end, n, static_cast<std::uint8_t>(ends | kColon | kBracket));
          if (end >= n || (kAuthority[p[end]] & ends)) break;
          if (p[end] == ':' && !inside_brackets) break;
          // Brackets protect the ':' of an IPv6 address.
          if (p[end] == '[') inside_brackets = true;
          if (p[end] == ']') inside_brackets = false;
          ++end;
        }
        const std::string_view text = input_.substr(static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer));
        if (end < n && p[end] == ':') {
          // A ':' outside brackets ends the host and begins the port.
          if (text.empty()) return failure("missing host");
          state = State::Port;
          pointer = static_cast<std::ptrdiff_t>(end);
        } else {
          // End of the host; special schemes need a non-empty one.
          if (special() && text.empty()) return failure("missing host");
          state = State::PathStart;
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        if (const char* error = detail::parse_host(text, !special(), out_)) return failure(error);
        host_end_ = out_.size();
        break;
      }

      case State::Port: {
        // Digits up to the end of the authority; anything else fails.
        std::ptrdiff_t end = pointer;
        int d = c;
        while (d != kEof && is_ascii_digit(static_cast<char32_t>(d))) d = at(++end);
        if (!ends_authority(d)) return failure("invalid port");
        if (end > pointer) {
          // The port must fit 16 bits; the scheme's default port becomes null.
          std::uint32_t port = 0;
          for (std::ptrdiff_t k = pointer; k < end; ++k) {
            port = port * 10 + static_cast<std::uint32_t>(input_[static_cast<std::size_t>(k)] - '0');
            if (port > 65535) return failure("port out of range");
          }
          if (static_cast<int>(port) == default_port(kind_)) {
            port_.reset();
          } else {
            port_ = static_cast<std::uint16_t>(port);
            out_.push_back(':');
            append_number(out_, port);
          }
        }
        state = State::PathStart;
        pointer = end - 1;
        break;
      }

      case State::File:
        // A file URL always has a host, empty unless one is given.
        if (out_.empty()) set_scheme("file");
        begin_authority();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_kind_ == SchemeKind::File) {
          replace_host(base_->host_);
          begin_path();
          copy_base_path();
          if (c == '?') {
            begin_query();
            state = State::Query;
          } else if (c == '#') {
            copy_base_query();
            begin_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            // A drive letter starts a new path; anything else is relative to the base's.
            if (!starts_with_windows_drive_letter(input_, static_cast<std::size_t>(pointer))) {
              shorten_path();
            } else {
              out_.resize(path_start_);
            }
            state = State::Path;
            --pointer;
          } else {
            copy_base_query();
          }
        } else {
          begin_path();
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
          if (base_ && base_kind_ == SchemeKind::File) {
            replace_host(base_->host_);
            begin_path();
            const std::string_view base_path = base_->path_;
            const std::size_t slash = base_path.find('/', 1);
            const std::string_view first = base_path.empty() ? std::string_view() : base_path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
            if (!starts_with_windows_drive_letter(input_, static_cast<std::size_t>(pointer)) && !base_path.empty() &&
                is_normalized_windows_drive_letter(first)) {
              out_.push_back('/');
              out_ += first;
            }
          } else {
            begin_path();
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost: {
        // The file host runs to the next slash, '?' or '#'; a drive letter there is a path.
        std::ptrdiff_t end = pointer;
        int d = c;
        while (d != kEof && d != '/' && d != '\\' && d != '?' && d != '#') d = at(++end);
        const std::string_view text = input_.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(end - pointer));
        pointer = end - 1;
        if (is_windows_drive_letter(text)) {
          // "file://C:" is a drive letter, not a host; it begins the path.
          begin_path();
          drive_letter = text;
          state = State::Path;
        } else {
          if (!text.empty()) {
            out_.resize(host_start_);
            if (const char* error = detail::parse_host(text, !special(), out_)) return failure(error);
            // "localhost" is the empty host of a file URL.
            if (std::string_view(out_).substr(host_start_) == "localhost") out_.resize(host_start_);
            host_end_ = out_.size();
          }
          state = State::PathStart;
        }
        break;
      }

      case State::PathStart:
        // The path begins; non-special URLs may go straight to the query or fragment.
        begin_path();
        if (special()) {
          // Special URLs always have a path beginning with '/'.
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          begin_query();
          state = State::Query;
        } else if (c == '#') {
          begin_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path: {
        // Segments end at '/' (or '\' when special), '?', '#' or the end; each segment's bytes
        // are copied in runs and percent-encoded as they come.
        const auto& table = kRun[special() ? kPathSpecial : kPathOther];
        std::size_t i = static_cast<std::size_t>(pointer);
        int d = c;
        for (;;) {
          const std::size_t segment = out_.size();
          out_.push_back('/');
          if (!drive_letter.empty()) {
            out_ += drive_letter;
            drive_letter = {};
          }
          i = copy_run(out_, input_, i, table);
          d = at(static_cast<std::ptrdiff_t>(i));
          end_segment(segment, d);
          if (!is_slash(d)) break;
          ++i;
        }
        pointer = static_cast<std::ptrdiff_t>(i);
        state = after_path(d, state);
        break;
      }

      case State::OpaquePath: {
        // An opaque path runs to '?' or '#', with only C0 controls and non-ASCII encoded.
        std::size_t i = static_cast<std::size_t>(pointer);
        int d = c;
        for (;;) {
          i = copy_run(out_, input_, i, kRun[kOpaque]);
          d = at(static_cast<std::ptrdiff_t>(i));
          if (d != ' ') break;
          // A space right before the query or fragment is encoded so it survives re-parsing.
          const int next = at(static_cast<std::ptrdiff_t>(i) + 1);
          out_ += (next == '?' || next == '#') ? "%20" : " ";
          ++i;
        }
        pointer = static_cast<std::ptrdiff_t>(i);
        state = after_path(d, state);
        break;
      }

      case State::Query: {
        // The query runs to '#'; special URLs also encode the apostrophe.
        const std::size_t i = copy_run(out_, input_, static_cast<std::size_t>(pointer), kRun[special() ? kQuerySpecial : kQueryOther]);
        pointer = static_cast<std::ptrdiff_t>(i);
        if (at(pointer) == '#') {
          begin_fragment();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        // The fragment runs to the end.
        pointer = static_cast<std::ptrdiff_t>(copy_run(out_, input_, static_cast<std::size_t>(pointer), kRun[kFragment]));
        break;
    }
    // The run ends once the pointer is at the end after a step (steps may move it back).
    if (pointer >= size_) break;
  }
  return finish();
}

ParseResult Parser::finish() {
  if (path_end_ == std::string::npos) path_end_ = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : out_.size();
  // A path beginning "//" without a host would read back as an authority; "/." keeps it a path.
  if (!has_host_ && !opaque_path_ && path_end_ - path_start_ > 1 && out_[path_start_] == '/' && out_[path_start_ + 1] == '/') {
    out_.insert(path_start_, "/.");
    path_start_ += 2;
    path_end_ += 2;
    if (query_start_) *query_start_ += 2;
    if (fragment_start_) *fragment_start_ += 2;
  }
  const std::string_view all = out_;
  // The Url is built in its place in the result.
  ParseResult result{Url()};
  Url& url = result.value();
  url.href_.assign(all);
  url.scheme_.assign(all.substr(0, all.find(':')));
  if (has_host_) {
    url.username_.assign(all.substr(user_start_, user_end_ - user_start_));
    url.password_.assign(all.substr(pass_start_, pass_end_ - pass_start_));
    url.host_.emplace(all.substr(host_start_, host_end_ - host_start_));
  }
  url.port_ = port_;
  url.path_.assign(all.substr(path_start_, path_end_ - path_start_));
  url.opaque_path_ = opaque_path_;
  if (query_start_) {
    const std::size_t end = fragment_start_ ? *fragment_start_ : all.size();
    url.query_.emplace(all.substr(*query_start_ + 1, end - *query_start_ - 1));
  }
  if (fragment_start_) url.fragment_.emplace(all.substr(*fragment_start_ + 1));
  return result;
}

std::string Url::host() const {
  std::string out = hostname();
  if (port_) {
    out.push_back(':');
    append_number(out, *port_);
  }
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

bool Url::is_special() const { return scheme_kind(scheme_) != SchemeKind::NotSpecial; }

std::string Url::origin() const {
  // A blob URL has the origin of the http(s) URL in its path.
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  // The special schemes but file have a tuple origin; the rest are opaque.
  if (is_special() && scheme_ != "file") return scheme_ + "://" + host();
  return "null";
}

namespace {

// The input as the parser reads it: leading and trailing C0 controls and spaces stripped,
// ill-formed UTF-8 replaced by U+FFFD, ASCII tabs and newlines removed. Only an input that
// needs the last two is copied, into `copy`.
std::string_view prepare_input(std::string_view raw, std::string& copy) {
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string_view input = raw.substr(begin, end - begin);
  // Eight bytes at a time: any byte from 0x80 up, and any byte below 0x0E (which holds tab, LF
  // and CR; the rare inputs with such a byte are checked exactly).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  bool non_ascii = false, tab_or_newline = false;
  std::size_t i = 0;
  std::uint64_t high = 0, low = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    high |= word;
    low |= (word - kOnes * 0x0E) & ~word;
  }
  for (; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    high |= b;
    low |= b < 0x0E ? 0x80 : 0;
  }
  non_ascii = (high & kHigh) != 0;
  if ((low & kHigh) != 0) {
    for (char ch : input) tab_or_newline |= ch == 0x09 || ch == 0x0A || ch == 0x0D;
  }
  if (non_ascii && !detail::utf8_is_valid(input)) {
    copy = detail::utf8_encode(detail::utf8_decode(input));
    input = copy;
  }
  if (tab_or_newline) {
    std::string kept;
    kept.reserve(input.size());
    for (char ch : input) {
      if (ch != 0x09 && ch != 0x0A && ch != 0x0D) kept.push_back(ch);
    }
    copy.swap(kept);
    input = copy;
  }
  return input;
}

}  // namespace

ParseResult parse(std::string_view input, const Url* base) {
  try {
    Scratch& scratch = g_scratch;
    const std::string_view prepared = prepare_input(input, scratch.input);
    ParseResult result = Parser(prepared, base, scratch.out).run();
    scratch.release();
    return result;
  } catch (const std::exception&) {
    // Only allocation can throw here; report it as a failure rather than let it escape.
    return ParseResult(ParseError{"out of memory"});
  }
}

std::variant<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  try {
    std::string out;
    if (const char* error = detail::domain_to_ascii_bytes(domain, out)) return ParseError{error};
    return out;
  } catch (const std::exception&) {
    return ParseError{"out of memory"};
  }
}

}  // namespace weburl
