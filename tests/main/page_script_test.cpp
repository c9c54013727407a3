// Quoting of values written into the page script, and the main window's script layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/page_script.h"

namespace velmo::app {
namespace {

// Compares whole results, surrounding quotes included, so both a missed escape and a needless one
// fail.
TEST(QuoteScriptValue, EscapesAsTheTableSays) {
  struct Case {
    const char* name;
    // A std::string, because some values contain a nul. Those are built with an explicit length,
    // as a plain C string would end at the nul.
    std::string value;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"plain address", "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10",
       R"("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10")"},
      {"nul", std::string("a\0b", 3), R"("a\0b")"},
      {"nul at the end", std::string("a\0", 2), R"("a\0")"},
      {"nul before a digit is not an octal escape", std::string("\0" "1", 2), R"("\u{0}1")"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"backslash", R"(a\b)", R"("a\\b")"},
      {"double quote", R"(say "hi")", R"("say \"hi\"")"},
      {"single quote kept", "it's", R"("it's")"},
      {"closing script tag kept", "</script>", R"("</script>")"},
      {"other control", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"no-break space", "a\u00a0b", R"("a\u{a0}b")"},
      {"plain space kept", "a b", R"("a b")"},
      {"ideographic space", "\u3000", R"("\u{3000}")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"zero-width non-joiner", "\u0645\u200c\u06cc", "\"\u0645\\u{200c}\u06cc\""},
      {"combining acute", "e\u0301", R"("e\u{301}")"},
      {"soft hyphen (format)", "a\u00adb", R"("a\u{ad}b")"},
      {"byte order mark", "\ufeff", R"("\u{feff}")"},
      {"private use", "\ue000", R"("\u{e000}")"},
      {"unassigned", "\U000e0080", R"("\u{e0080}")"},
      {"Persian letters kept", "\u0641\u0627\u0631\u0633\u06cc", "\"\u0641\u0627\u0631\u0633\u06cc\""},
      {"accented Latin kept", "\u00e9\u00c9", "\"\u00e9\u00c9\""},
      {"emoji kept", "\U0001f600", "\"\U0001f600\""},
      {"spacing mark below the range kept", "\u02b0", "\"\u02b0\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_script_value(c.value), c.quoted) << c.name;
}

TEST(MainInitScript, TwoGlobalLinesThenTheBridge) {
  // The address is quoted as given, not parsed: a="1" comes out as a=\"1\", and "u" below is
  // accepted although it is no full address. Both globals are set before the bridge's text runs.
  EXPECT_EQ(main_init_script("https://app.velmo.ir/x?a=\"1\"", "fa", "/* bridge */\n"),
            "window.__VL_PANEL_URL=\"https://app.velmo.ir/x?a=\\\"1\\\"\";\n"
            "window.__VL_BOOT_LANG=\"fa\";\n"
            "/* bridge */\n");
  // An empty language still gets its line, set to an empty string.
  EXPECT_EQ(main_init_script("u", "", ""), "window.__VL_PANEL_URL=\"u\";\nwindow.__VL_BOOT_LANG=\"\";\n");
}

TEST(PanelInitScript, OneGlobalLineWithTheAddressAsParsedThenTheBridge) {
  struct Case {
    const char* name;
    std::string address;
    std::string written;  // the quoted value after "window.__VL_PANEL_URL="
  };
  const std::vector<Case> cases = {
      {"built-in form is kept", "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10",
       R"("https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10")"},
      {"scheme and host lower-cased, default port dropped", "HTTPS://App.Velmo.IR:443/app/x",
       R"("https://app.velmo.ir/app/x")"},
      {"empty path gets its slash", "https://app.velmo.ir", R"("https://app.velmo.ir/")"},
      {"quote in the fragment is percent-encoded by the parser", "https://h.example/#a\"b", R"("https://h.example/#a%22b")"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> script = panel_init_script(c.address, "/* bridge */\n");
    // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(script.has_value()) << c.name;
    EXPECT_EQ(*script, "window.__VL_PANEL_URL=" + c.written + ";\n/* bridge */\n") << c.name;
  }
  // No boot language line, and nothing between the line feed and the bridge.
  EXPECT_EQ(panel_init_script("https://h.example/", ""), "window.__VL_PANEL_URL=\"https://h.example/\";\n");
}

// A failed parse yields no script at all, not even the bridge passed along. The three inputs are
// an empty string, words without a scheme, and a host with a space in it.
TEST(PanelInitScript, NothingWhenTheAddressDoesNotParse) {
  EXPECT_FALSE(panel_init_script("", "x").has_value());
  EXPECT_FALSE(panel_init_script("not an address", "x").has_value());
  EXPECT_FALSE(panel_init_script("https://exa mple.com/", "x").has_value());
}

}  // namespace
}  // namespace velmo::app
