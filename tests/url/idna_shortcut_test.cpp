// The domain mapping answers some labels without asking libidn2. Over every code point, alone
// and after a letter, and over random labels of the code points that the shortcut takes, the
// answer must be the one that asking libidn2 gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "idna.h"

namespace {

using weburl::detail::idna_to_ascii;
using weburl::detail::LibraryUse;

std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "failure"; }

std::string code_points(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    char hex[12];
    std::snprintf(hex, sizeof hex, "U+%04X ", static_cast<unsigned>(c));
    out += hex;
  }
  return out;
}

// Compares both ways of mapping `domain`; answers whether they agreed and the label was mapped.
bool agrees(std::u32string_view domain, int& differing) {
  const auto shortcut = idna_to_ascii(domain, LibraryUse::WhereNeeded);
  const auto asked = idna_to_ascii(domain, LibraryUse::Always);
  if (shortcut == asked) return shortcut.has_value();
  if (++differing <= 20) {
    ADD_FAILURE() << code_points(domain) << ": without libidn2 " << show(shortcut) << ", with it " << show(asked);
  }
  return false;
}

TEST(IdnaShortcut, AnswersWhatLibidn2Answers) {
  int differing = 0;
  std::vector<char32_t> mapped;  // code points that map alone, for the random labels
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t alone[] = {c};
    if (agrees(std::u32string_view(alone, 1), differing)) mapped.push_back(c);
    const char32_t after_letter[] = {'a', c};
    agrees(std::u32string_view(after_letter, 2), differing);
  }
  ASSERT_GT(mapped.size(), 1000u);
  std::uint64_t state = 20261231;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  };
  const char32_t ascii[] = {'a', 'z', '0', '-', 'q'};
  const char32_t* const prefixes[] = {U"", U"xn--", U"ab--", U"-", U"a-", U"0"};
  for (int i = 0; i < 20000; ++i) {
    std::u32string label = prefixes[next() % 6];
    for (std::uint32_t n = 1 + next() % 8; n > 0; --n) {
      label.push_back(next() % 4 == 0 ? ascii[next() % 5] : mapped[next() % mapped.size()]);
    }
    agrees(label, differing);
    agrees(label + U"-", differing);
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
