// Label patterns: compiling a glob text into tokens, and matching a whole label against them.
#include "wildcard/wildcard.h"

#include <cstddef>

namespace wildcard {
namespace {

using Token = WildcardPattern::Token;

// Decodes UTF-8; an ill-formed byte reads as U+FFFD so that it matches only itself or '?'.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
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
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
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
  return compiled;
}

bool wildcard_pattern_match(const WildcardPattern& pattern, std::string_view label_text) {
  const std::u32string label = decode(label_text);
  // Flatten to one step per label character, with runs as their own steps.
  struct Step {
    const Token* token;
    char32_t literal;
  };
  std::vector<Step> steps;
  for (const auto& token : pattern.tokens()) {
    if (token.kind == Token::Kind::Literal) {
      for (char32_t c : token.chars) steps.push_back(Step{&token, c});
    } else {
      steps.push_back(Step{&token, 0});
    }
  }
  auto step_matches = [&](const Step& step, char32_t c) {
    switch (step.token->kind) {
      case Token::Kind::Literal: return step.literal == c;
      case Token::Kind::AnyOne: return true;
      case Token::Kind::Class: return class_matches(*step.token, c);
      case Token::Kind::AnyRun: return false;
    }
    return false;
  };
  // Matching with backtracking to the last run only: enough for globs, and O(label * pattern).
  std::size_t s = 0, l = 0;
  std::size_t star = steps.size(), star_l = 0;
  while (l < label.size()) {
    if (s < steps.size() && steps[s].token->kind == Token::Kind::AnyRun) {
      star = s++;
      star_l = l;
    } else if (s < steps.size() && step_matches(steps[s], label[l])) {
      ++s;
      ++l;
    } else if (star != steps.size()) {
      // Let the last run take one more character and try again.
      s = star + 1;
      l = ++star_l;
    } else {
      return false;
    }
  }
  while (s < steps.size() && steps[s].token->kind == Token::Kind::AnyRun) ++s;
  return s == steps.size();
}

}  // namespace wildcard
