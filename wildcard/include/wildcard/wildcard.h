#pragma once
// Label patterns: whole-label, case-sensitive glob matching.
// "*" matches any run of characters (the empty run and "/" included), "?" any one character,
// "[abc]" / "[a-z]" one character of the class, "[!abc]" one character outside it.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wildcard {

class WildcardPattern {
 public:
  const std::string& text() const { return text_; }

  // Compiled form; internal to the matcher.
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class } kind;
    std::u32string chars;                               // Literal text, or the class's single characters
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class ranges
    bool negated = false;
  };
  const std::vector<Token>& tokens() const { return tokens_; }

  // Patterns that are ASCII text, optionally followed by one "*" (all the labels in use), are
  // also kept as that text: the label is then compared byte for byte.
  enum class Shape { General, Exact, Prefix };
  Shape shape() const { return shape_; }
  const std::string& ascii_text() const { return ascii_text_; }

 private:
  friend std::variant<WildcardPattern, std::string> wildcard_pattern_new(std::string_view text);
  std::string text_;
  std::vector<Token> tokens_;
  Shape shape_ = Shape::General;
  std::string ascii_text_;
};

// Compiles a pattern text; the error is a short description (for example an unclosed '[').
std::variant<WildcardPattern, std::string> wildcard_pattern_new(std::string_view text);

// True when the whole label matches the pattern.
bool wildcard_pattern_match(const WildcardPattern& pattern, std::string_view label);

}  // namespace wildcard
