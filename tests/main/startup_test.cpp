// Start-up rules: sign-in flags, start address, window title, boot language, first address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "test_env.h"
#include "velmo/platform.h"

namespace velmo::app {
namespace {

using testing::Env;
using testing::platform_host;
using testing::reader_of;
using testing::upper;

using Args = std::vector<std::string>;

// One row: the whole argument list with the program name first, and the two flags expected from
// it. There is no column for any(), since the loop derives it from these two.
struct FlagCase {
  const char* name;
  Args args;
  bool state;
  bool signout;
};

// An argument counts only when it equals a flag byte for byte, so a different case, a "=1" tail, a
// leading letter or a trailing space each rule it out. Position does not matter: the scan covers
// index 0 too, as the "program name itself" row shows, and an ordinary word between two flags
// stops neither.
TEST(SigninFlags, OnlyWholeExactArgumentsAreFlags) {
  const std::vector<FlagCase> cases = {
      {"none", {"velmo-trovella"}, false, false},
      {"state alone", {"velmo-trovella", "--velmo-signin-state"}, true, false},
      {"signout alone", {"velmo-trovella", "--velmo-signout"}, false, true},
      {"both, state first", {"velmo-trovella", "--velmo-signin-state", "--velmo-signout"}, true, true},
      {"both, signout first", {"velmo-trovella", "--velmo-signout", "x", "--velmo-signin-state"}, true, true},
      {"flag after an address", {"velmo-trovella", "https://example.com/", "--velmo-signout"}, false, true},
      {"program name itself", {"--velmo-signout"}, false, true},
      {"other case", {"velmo-trovella", "--VELMO-SIGNOUT", "--Velmo-Signin-State"}, false, false},
      {"trailing text", {"velmo-trovella", "--velmo-signout=1", "--velmo-signin-states"}, false, false},
      {"leading text", {"velmo-trovella", "x--velmo-signout", " --velmo-signin-state"}, false, false},
      {"trailing space", {"velmo-trovella", "--velmo-signout "}, false, false},
      {"prefix of a flag", {"velmo-trovella", "--velmo-signin", "--velmo-sign"}, false, false},
      {"empty list", {}, false, false},
  };
  for (const FlagCase& c : cases) {
    const SigninFlags flags = find_signin_flags(c.args);
    EXPECT_EQ(flags.state, c.state) << c.name;
    EXPECT_EQ(flags.signout, c.signout) << c.name;
    // Checked in all rows, so any() cannot drift from the two fields: it is true for one flag
    // alone as well as for both.
    EXPECT_EQ(flags.any(), c.state || c.signout) << c.name;
  }
}

TEST(StartAddress, AcceptsOnlyHttpsOnThePlatformHostAsTyped) {
  // Taken from the platform constant rather than written out, so the rows follow the host when the
  // constant changes.
  const std::string host = platform_host();
  const std::string panel(PANEL_ADDRESS);
  struct Case {
    const char* name;
    Args args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no argument", {"velmo-trovella"}, panel},
      {"empty list", {}, panel},
      {"another path", {"p", "https://" + host + "/app/other"}, "https://" + host + "/app/other"},
      {"query and fragment", {"p", "https://" + host + "/x?a=1#f"}, "https://" + host + "/x?a=1#f"},
      {"another port", {"p", "https://" + host + ":8443/x"}, "https://" + host + ":8443/x"},
      {"user information", {"p", "https://u:pw@" + host + "/"}, "https://u:pw@" + host + "/"},
      {"upper-case scheme kept as typed", {"p", "HTTPS://" + host + "/A b"}, "HTTPS://" + host + "/A b"},
      {"upper-case host kept as typed", {"p", "https://" + upper(host) + "/x"}, "https://" + upper(host) + "/x"},
      {"http", {"p", "http://" + host + "/x"}, panel},
      {"other host", {"p", "https://example.com/app/trovella"}, panel},
      {"sub-domain", {"p", "https://x." + host + "/"}, panel},
      {"host as a prefix", {"p", "https://" + host + ".example.com/"}, panel},
      {"relative path", {"p", "/app/trovella"}, panel},
      {"plain word", {"p", "hello"}, panel},
      {"some other flag", {"p", "--verbose", "https://" + host + "/x"}, panel},
      {"only as second argument", {"p", "x", "https://" + host + "/x"}, panel},
      {"not UTF-8", {"p", "https://" + host + "/\xff"}, panel},
      {"wss on the host", {"p", "wss://" + host + "/"}, panel},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_start_address(c.args), c.expected) << c.name;
}

// Works on the real process environment, unlike the locale tests below, which read from a table.
TEST(WebviewEnvironment, SetsOnlyUnsetVariables) {
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "", 1);
  // Both variables are set at this point, one to "0" and one to the empty string. Empty counts as
  // set, so neither may be replaced.
  set_webview_environment_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "");

  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  // With both variables gone the same call has to fill in "1" for each, which shows that the first
  // call left them alone because they were set.
  set_webview_environment_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
}

// The locale is the first of LC_ALL, LC_MESSAGES and LANG that is valid UTF-8 and not blank. With
// none, or with exactly C or POSIX (a ".UTF-8" tail is ignored), the title is English and LANGUAGE
// has no say. Otherwise the first non-blank entry of LANGUAGE decides, and the locale itself
// decides when there is no such entry.
TEST(WindowTitle, FollowsTheMessageLocale) {
  const std::string fa(PERSIAN_TITLE);
  const std::string en(ENGLISH_TITLE);
  struct Case {
    const char* name;
    Env env;
    std::string expected;
  };
  // Example: LANG "en_US" with LANGUAGE ": \tfa_IR :en". The locale is not C, so LANGUAGE is split
  // at its colons; the first entry is empty and skipped, the second trims to "fa_IR", and the
  // title is Persian although LANG is English.
  const std::vector<Case> cases = {
      {"nothing set", {}, en},
      {"LANG Persian", {{"LANG", "fa_IR.UTF-8"}}, fa},
      {"LANG English", {{"LANG", "en_US.UTF-8"}}, en},
      {"C turns LANGUAGE off", {{"LC_ALL", "C"}, {"LANGUAGE", "fa"}}, en},
      {"C.UTF-8 turns LANGUAGE off", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "fa"}}, en},
      {"POSIX turns LANGUAGE off", {{"LC_ALL", "POSIX"}, {"LANGUAGE", "fa"}}, en},
      {"C wins over a Persian LANG", {{"LC_ALL", "C"}, {"LANG", "fa_IR.UTF-8"}}, en},
      {"lower-case c is a locale", {{"LC_ALL", "c"}, {"LANGUAGE", "fa"}}, fa},
      {"lower-case posix is a locale", {{"LC_ALL", "posix"}, {"LANGUAGE", "fa"}}, fa},
      {"C followed by other text is a locale", {{"LC_ALL", "Cx"}, {"LANGUAGE", "fa"}}, fa},
      {"LANGUAGE without any locale", {{"LANGUAGE", "fa"}}, en},
      {"LANGUAGE first entry wins", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, fa},
      {"LANGUAGE overrides a Persian LANG", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en"}}, en},
      {"LANGUAGE a lone colon", {{"LANG", "fa_IR"}, {"LANGUAGE", ":"}}, fa},
      {"LANGUAGE blanks", {{"LANG", "fa_IR"}, {"LANGUAGE", "  \t "}}, fa},
      {"LANGUAGE empty entries only", {{"LANG", "en_US"}, {"LANGUAGE", " : :: "}}, en},
      {"LANGUAGE blank entry then fa", {{"LANG", "en_US"}, {"LANGUAGE", " :fa"}}, fa},
      {"LANGUAGE entries trimmed", {{"LANG", "en_US"}, {"LANGUAGE", ": \tfa_IR :en"}}, fa},
      {"LC_ALL blank counts as absent", {{"LC_ALL", "   "}, {"LC_MESSAGES", "fa_IR"}}, fa},
      {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "en_US"}, {"LC_MESSAGES", "fa_IR"}}, en},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fa_IR"}, {"LANG", "en_US"}}, fa},
      {"LC_ALL not UTF-8 counts as unset", {{"LC_ALL", "fa\xff"}, {"LANG", "en_US"}}, en},
      {"LANGUAGE not UTF-8 counts as unset", {{"LANG", "fa_IR"}, {"LANGUAGE", "en\xc3"}}, fa},
      {"C inside Unicode blanks", {{"LC_ALL", "\u00a0C\u3000"}, {"LANGUAGE", "fa"}}, en},
      {"Persian locale inside Unicode blanks", {{"LANG", "\u2003fa_IR\u00a0"}}, fa},
  };
  // A name missing from the row's table reads as nullopt, so each row states its full environment
  // and the machine's own locale has no influence.
  for (const Case& c : cases) EXPECT_EQ(window_title_for_locale(reader_of(c.env)), c.expected) << c.name;
}

// The tag is trimmed, cut at the first "_", "-", "." or "@", and what is left is compared without
// regard to case. "prs_AF" leaves "prs" and matches; "farsi" has nothing to cut and is compared
// whole, so it fails; "_fa" leaves an empty part. An inner space is no separator, hence "fa IR"
// fails.
TEST(PersianLocaleTag, MatchesOnlyThePrimarySubtag) {
  struct Case {
    const char* tag;
    bool persian;
  };
  const std::vector<Case> cases = {
      {"fa", true},       {"FA", true},       {"fa-AF", true},   {"prs_AF", true},  {"pes", true},
      {"fa_", true},      {"fas@latin", true}, {"per.UTF-8", true}, {" fa_IR ", true}, {"Fa_IR.UTF-8", true},
      {"far", false},     {"f", false},       {"farsi", false},  {"_fa", false},    {"", false},
      {"   ", false},     {"en_US", false},   {"fa IR", false},  {"pe", false},     {"-fa", false},
  };
  // The quotes in the message make the empty and the blank tags visible when a row fails.
  for (const Case& c : cases) EXPECT_EQ(is_persian_locale_tag(c.tag), c.persian) << '"' << c.tag << '"';
}

// Each of LC_ALL, LC_MESSAGES and LANG is cut at its first separator and lower-cased, and the
// first result of exactly two bytes wins; a rejected value passes the search on. Unlike the window
// title, LANGUAGE is not read and blanks are not trimmed, so " fa" is three bytes long and is
// refused.
TEST(BootLang, FirstTwoByteLanguageOfTheLocaleVariables) {
  struct Case {
    const char* name;
    Env env;
    std::string expected;
  };
  // Example: "C.UTF-8" is cut to "c", one byte, so LANG is tried and "de_DE.UTF-8" gives "de". The
  // length is measured in bytes after lower-casing: U+00C9 stays at two bytes and is taken, while
  // U+0130 becomes "i" plus a combining dot, three bytes, and is refused.
  const std::vector<Case> cases = {
      {"LANG Persian", {{"LANG", "fa_IR.UTF-8"}}, "fa"},
      {"C rejected, next variable tried", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "de"},
      {"hyphen cut", {{"LANG", "pt-BR"}}, "pt"},
      {"upper case lowered", {{"LANG", "FA"}}, "fa"},
      {"three letters", {{"LANG", "eng_US"}}, ""},
      {"leading space not trimmed", {{"LANG", " fa"}}, ""},
      {"empty LANG", {{"LANG", ""}}, ""},
      {"empty LC_ALL does not stop the search", {{"LC_ALL", ""}, {"LANG", "fa_IR"}}, "fa"},
      {"capital E with acute", {{"LANG", "\u00c9"}}, "\u00e9"},
      {"at sign cut", {{"LC_MESSAGES", "sr@latin"}}, "sr"},
      {"LC_ALL first", {{"LC_ALL", "it_IT"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, "it"},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, "fr"},
      {"not UTF-8 skipped", {{"LC_ALL", "f\xe1"}, {"LANG", "ru_RU"}}, "ru"},
      {"LANGUAGE not read", {{"LANGUAGE", "fa"}}, ""},
      {"nothing set", {}, ""},
      {"full lower-case mapping grows past two bytes", {{"LANG", "\u0130"}}, ""},
      {"two-byte ASCII with a dot first", {{"LANG", ".fa"}, {"LC_ALL", "POSIX"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(boot_lang(reader_of(c.env)), c.expected) << c.name;
}

// There are three outcomes to keep apart: a parsed external address, a successful result holding
// nothing (a local page), and an error for an address that starts like an external one but does
// not parse.
TEST(FirstAddress, OnlyALowerCaseHttpPrefixOpensAnExternalAddress) {
  const std::string host = platform_host();
  const Result<std::optional<weburl::Url>> external = main_window_first_address("https://" + host + "/a b");
  ASSERT_TRUE(external.ok());
  // Has to stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(external->has_value());
  // The address is a parsed URL, so the space comes out as "%20"; choose_start_address, by
  // contrast, hands back the typed text.
  EXPECT_EQ((*external)->href(), "https://" + host + "/a%20b");

  // The first page differs from a valid external address only in its upper-case scheme, and that
  // alone makes it local. The std::string wrappers are needed because a braced list in a range-for
  // must have one element type.
  for (std::string page : {"HTTPS://" + host + "/", std::string("htt"), std::string(""), std::string("index.html")}) {
    const Result<std::optional<weburl::Url>> local = main_window_first_address(page);
    ASSERT_TRUE(local.ok()) << page;
    EXPECT_FALSE(local->has_value()) << page;
  }

  // An unclosed IPv6 bracket, and below it a space in the host: both have the external prefix, so
  // they must report an error and not fall back to a local page.
  EXPECT_FALSE(main_window_first_address("http://[::1").ok());
  EXPECT_FALSE(main_window_first_address("https://exa mple.com/").ok());
}

}  // namespace
}  // namespace velmo::app

#include <pthread.h>

#include "app/threads.h"

namespace velmo::app {
namespace {

// The work writes to this test's locals without a lock. That is correct only because the call
// joins the thread before it returns.
TEST(ContextThread, RunsNamedOnAnEightMebibyteStackAndJoins) {
  std::size_t stack = 0;
  bool other_thread = false;
  // Linux thread names hold at most 15 bytes and a terminating null, so 16 is enough for any of
  // them.
  char name[16] = "";
  const pthread_t caller = pthread_self();
  const Result<Unit> ran = run_on_thread_with_stack(CONTEXT_THREAD_STACK, CONTEXT_THREAD_NAME, [&] {
    pthread_getname_np(pthread_self(), name, sizeof name);
    pthread_attr_t attr;
    // Inside the lambda a failed ASSERT returns from the lambda only. The stack size then stays 0
    // and the comparison after the join fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    // pthread_getattr_np may allocate memory for the attributes, so they have to be destroyed
    // after use.
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(CONTEXT_THREAD_STACK, 8u * 1024 * 1024);
  // At least, not exactly: the system may round the size up.
  EXPECT_GE(stack, CONTEXT_THREAD_STACK);
  EXPECT_STREQ(name, "velmo-context");
  // Longer names keep the system's 15 bytes.
  run_on_thread_with_stack(CONTEXT_THREAD_STACK, "a-name-of-twenty-bytes",
                           [&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  // pthread_setname_np refuses a name that is too long instead of shortening it, so this result
  // shows that the name was cut to its first 15 bytes and not dropped.
  EXPECT_STREQ(name, "a-name-of-twent");
}

// When the thread cannot be created the work must not run on the caller's thread instead: the
// failure comes back as an error with a text.
TEST(ContextThread, AnImpossibleStackIsReportedNotRun) {
  bool ran = false;
  // Far more address space than a process can reserve.
  const Result<Unit> result = run_on_thread_with_stack(std::size_t{1} << 62, "x", [&] { ran = true; });
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmo::app

#include <condition_variable>
#include <mutex>
#include <optional>

namespace velmo::app {
namespace {

// The work can end only after the lines below the spawn set the release flag, so a spawn that
// waited for its work would hang here.
TEST(DetachedThread, RunsTheWorkWithoutBeingWaitedFor) {
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  bool done = false;
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  // The work blocks until released: spawning must come back before it ends.
  ASSERT_TRUE(spawn_detached_thread([&] {
                std::unique_lock<std::mutex> held(lock);
                // The predicate covers both orders: if the flag is set before this thread gets
                // here, the wait returns at once and no wake-up is lost.
                changed.wait(held, [&] { return release; });
                other_thread = !pthread_equal(pthread_self(), caller);
                done = true;
                // Notifying with the lock still held keeps the test from waking, returning and
                // destroying the condition variable while this call is using it.
                changed.notify_all();
              }).ok());
  std::unique_lock<std::mutex> held(lock);
  release = true;
  changed.notify_all();
  // Waiting gives up the lock, which the work needs to go on. Both sides share one condition
  // variable, so each predicate also filters out the other side's notification; the ten seconds
  // turn a stuck thread into a failure.
  ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_TRUE(other_thread);
}

TEST(DetachedThread, HasTheUsualStackWhateverTheStackLimit) {
  std::mutex lock;
  std::condition_variable changed;
  // Empty until the thread has reported, which lets the wait below tell "not yet" from a measured
  // size of 0.
  std::optional<std::size_t> stack;
  ASSERT_TRUE(spawn_detached_thread([&] {
                // Stays 0 if the attributes cannot be read. The size is reported all the same, so
                // the test fails on the comparison and not on the timeout.
                std::size_t size = 0;
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                  pthread_attr_getstacksize(&attr, &size);
                  pthread_attr_destroy(&attr);
                }
                std::lock_guard<std::mutex> held(lock);
                stack = size;
                changed.notify_all();
              }).ok());
  std::unique_lock<std::mutex> held(lock);
  ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return stack.has_value(); }));
  // The system may add its guard page to what was asked for.
  EXPECT_GE(*stack, DETACHED_THREAD_STACK);
  // Without this upper bound a thread that took a much larger size from the process's stack limit
  // would pass too.
  EXPECT_LE(*stack, DETACHED_THREAD_STACK + 64 * 1024);
}

}  // namespace
}  // namespace velmo::app
