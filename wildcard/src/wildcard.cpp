// Label patterns: compiling a glob text into tokens, and matching a whole label against them.
#include "wildcard/wildcard.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace wildcard {
namespace {

using Token = WildcardPattern::Token;

// Decodes the code point at byte `i`, giving its length in `size`; an ill-formed byte reads as
// U+FFFD (one byte long) so that it matches only itself or '?'.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& size) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  bool ok = len != 0 && i + len <= text.size();
  for (std::size_t k = 1; ok && k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    ok = (c & 0xC0) == 0x80;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are ill-formed too.
  if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
             (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
    ok = false;
  size = ok ? len : 1;
  return ok ? cp : 0xFFFD;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t size = 0;
  for (std::size_t i = 0; i < text.size(); i += size) out.push_back(decode_at(text, i, size));
  return out;
}

bool class_matches(const Token& token, char32_t c) {
  bool in = token.chars.find(c) != std::u32string::npos;
  for (const auto& [lo, hi] : token.ranges) in = in || (c >= lo && c <= hi);
  return in != token.negated;
}

}  // namespace

std::variant<WildcardPattern, std::string> wildcard_pattern_new(std::string_view text) {
  const std::u32string pattern = decode(text);
  WildcardPattern compiled;
  compiled.text_ = std::string(text);
  auto& tokens = compiled.tokens_;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == '*') {
      // Consecutive stars match the same as one.
      if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun)
        tokens.push_back(Token{Token::Kind::AnyRun, {}, {}, false});
    } else if (c == '?') {
      tokens.push_back(Token{Token::Kind::AnyOne, {}, {}, false});
    } else if (c == '[') {
      // A class: "!" right after '[' negates it; a ']' first in the class is a member; "a-z" is
      // a range; a '-' first or last is a member.
      Token token{Token::Kind::Class, {}, {}, false};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        token.negated = true;
        ++j;
      }
      const std::size_t first = j;
      bool closed = false;
      while (j < pattern.size()) {
        const char32_t m = pattern[j];
        if (m == ']' && j != first) {
          closed = true;
          break;
        }
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          const char32_t hi = pattern[j + 2];
          if (hi < m) return std::string("invalid range in '[' class of label pattern \"") + std::string(text) + "\"";
          token.ranges.emplace_back(m, hi);
          j += 3;
          continue;
        }
        token.chars.push_back(m);
        ++j;
      }
      if (!closed) return std::string("unclosed '[' in label pattern \"") + std::string(text) + "\"";
      tokens.push_back(std::move(token));
      i = j;
    } else {
      if (tokens.empty() || tokens.back().kind != Token::Kind::Literal)
        tokens.push_back(Token{Token::Kind::Literal, {}, {}, false});
      tokens.back().chars.push_back(c);
    }
  }
  // Text alone, or text and one trailing run: matching is a byte comparison when it is ASCII.
  const bool literal_first = !tokens.empty() && tokens[0].kind == Token::Kind::Literal;
  const bool ascii = literal_first && std::all_of(tokens[0].chars.begin(), tokens[0].chars.end(),
                                                  [](char32_t c) { return c < 0x80; });
  if (ascii && (tokens.size() == 1 || (tokens.size() == 2 && tokens[1].kind == Token::Kind::AnyRun))) {
    compiled.shape_ = tokens.size() == 1 ? WildcardPattern::Shape::Exact : WildcardPattern::Shape::Prefix;
    for (char32_t c : tokens[0].chars) compiled.ascii_text_.push_back(static_cast<char>(c));
  }
  return compiled;
}

bool wildcard_pattern_match(const WildcardPattern& pattern, std::string_view label) {
  // ASCII bytes in a label always read as themselves, so ASCII text compares byte for byte.
  switch (pattern.shape()) {
    case WildcardPattern::Shape::Exact: return label == pattern.ascii_text();
    case WildcardPattern::Shape::Prefix: return label.substr(0, pattern.ascii_text().size()) == pattern.ascii_text();
    case WildcardPattern::Shape::General: break;
  }
  // One step per literal character, a token per run, class or '?'; a step is the token and the
  // character's place in it. The label is decoded as it is read, so a match allocates nothing.
  const std::vector<Token>& tokens = pattern.tokens();
  struct Step {
    std::size_t token = 0;
    std::size_t offset = 0;
  };
  const auto at_end = [&](const Step& step) { return step.token == tokens.size(); };
  const auto is_run = [&](const Step& step) { return !at_end(step) && tokens[step.token].kind == Token::Kind::AnyRun; };
  const auto next = [&](Step step) {
    const Token& token = tokens[step.token];
    if (token.kind == Token::Kind::Literal && step.offset + 1 < token.chars.size()) return Step{step.token, step.offset + 1};
    return Step{step.token + 1, 0};
  };
  const auto step_matches = [&](const Step& step, char32_t c) {
    const Token& token = tokens[step.token];
    switch (token.kind) {
      case Token::Kind::Literal: return token.chars[step.offset] == c;
      case Token::Kind::AnyOne: return true;
      case Token::Kind::Class: return class_matches(token, c);
      case Token::Kind::AnyRun: return false;
    }
    return false;
  };
  // Matching with backtracking to the last run only: enough for globs, and O(label * pattern).
  Step s;
  std::size_t l = 0;
  std::optional<Step> star;
  std::size_t star_l = 0;
  while (l < label.size()) {
    std::size_t size = 0;
    const char32_t c = decode_at(label, l, size);
    if (is_run(s)) {
      star = s;
      s = next(s);
      star_l = l;
    } else if (!at_end(s) && step_matches(s, c)) {
      s = next(s);
      l += size;
    } else if (star) {
      // Let the last run take one more character and try again.
      s = next(*star);
      std::size_t taken = 0;
      decode_at(label, star_l, taken);
      star_l += taken;
      l = star_l;
    } else {
      return false;
    }
  }
  while (is_run(s)) s = next(s);
  return at_end(s);
}

}  // namespace wildcard
