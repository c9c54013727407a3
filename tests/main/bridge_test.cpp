// The main window's page script in a real web view: the page globals as the page reads them, the
// speech bridge against a recording stand-in for the shell's page API, and the scope guard with
// its bounce limits. Pages are loaded from memory under platform addresses; no network is used,
// and every navigation the guard asks for is recorded and refused.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_script.h"
#include "web_page.h"

// The script arrives as bytes with a separate length, so bridge_js() copies by that length and
// doesn't rely on a closing NUL.
extern const unsigned char DESKTOP_BRIDGE_JS[];
extern const std::size_t DESKTOP_BRIDGE_JS_size;

namespace {

using nlohmann::json;
using velmo::app::testing::Page;

// This address already has a query, which is why the storage fallback cases at the end expect
// "&vlb=1" to be appended to it.
const std::string PANEL = "https://app.velmo.ir/app/trovella?standalone=1&sv=1.1.0.10";

std::string bridge_js() {
  return std::string(reinterpret_cast<const char*>(DESKTOP_BRIDGE_JS), DESKTOP_BRIDGE_JS_size);
}

// The defaults describe a page where everything works: a panel as start address, speech available,
// storage readable, one copy of the script. A test changes just the fields it is about.
struct PageOptions {
  std::string start_address = PANEL;
  std::string boot_lang = "fa";
  bool tts_available = true;
  bool session_storage_fails = false;
  int script_copies = 1;
};

// Runs before the page script: a stand-in for the shell's page API that records every call and
// answers tts_available after a short delay, as the real message round trip does.
std::string stand_in_script(const PageOptions& options) {
  // The availability goes into the script text as a JavaScript literal. It is kept in
  // window.__test beside the call record and the pong count, so all three belong to one document.
  std::string script = "window.__test = {calls: [], pongs: 0, ttsAvailable: ";
  script += options.tts_available ? "true" : "false";
  script += R"JS(};
window.__VELMO_SHELL__ = {invoke: function (cmd, args) {
  window.__test.calls.push({cmd: cmd, args: args});
  if (cmd === 'tts_available') {
    return new Promise(function (resolve) { setTimeout(function () { resolve(window.__test.ttsAvailable); }, 40); });
  }
  return Promise.resolve(null);
}};
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'velmo.tts.pong') window.__test.pongs++;
});
)JS";
  // A getter that throws makes the mere mention of sessionStorage fail, before getItem or setItem
  // is reached. The page script therefore has to guard the property access itself.
  if (options.session_storage_fails) {
    script += "Object.defineProperty(window, 'sessionStorage', {get: function () { throw new Error('no storage'); }});\n";
  }
  return script;
}

Page make_page(const PageOptions& options) {
  std::vector<std::string> scripts{stand_in_script(options)};
  const std::string init = velmo::app::main_init_script(options.start_address, options.boot_lang, bridge_js());
  for (int i = 0; i < options.script_copies; ++i) scripts.push_back(init);
  return Page(scripts);
}

// A page of the platform host away from the launcher, where the guard stays out of the way.
const std::string PANEL_PAGE = "https://app.velmo.ir/app/trovella?standalone=1";

// Posts `message` (a script expression) to the window and answers the recorded calls afterwards.
json post_and_collect(Page& page, const std::string& message, int settle_ms = 200) {
  // The message is pasted in as source, not as a quoted string. Callers can pass an object
  // literal, a quoted string or null, and one test even closes this call and opens another.
  page.run("window.postMessage(" + message + ", '*'); return null;");
  page.settle(settle_ms);
  // The record covers the document since it was loaded, not just this message, so a test that
  // posts several times compares against the running total.
  return page.run("return window.__test.calls;");
}

TEST(PageScript, GlobalsHoldTheQuotedValuesExactly) {
  PageOptions options;
  // Quotes, backslashes, controls, a no-break space, a combining mark, a joiner, a line separator
  // and a NUL before a digit: the page must read back exactly these characters.
  options.start_address = std::string("https://app.velmo.ir/app/trovella?q=\"a\\b'\t\r\n\u00a0e\u0301\u200c\u2028") +
                          std::string("\0" "1", 2) + "\u0641";
  options.boot_lang = "\u00e9";
  Page page = make_page(options);
  page.load(PANEL_PAGE);
  // The page's answer comes back as JSON, which can't carry a function, so the script returns the
  // typeof of __vlScopeTarget instead of the function.
  const json globals = page.run(
      "return {panel: window.__VL_PANEL_URL, lang: window.__VL_BOOT_LANG, desktop: window.__VELMO_DESKTOP__,"
      " installed: window.__VELMO_DESKTOP_BRIDGE_INSTALLED__, guard: window.__VL_SCOPE_GUARD__,"
      " target: typeof window.__vlScopeTarget};");
  EXPECT_EQ(globals["panel"], options.start_address);
  EXPECT_EQ(globals["lang"], "\u00e9");
  EXPECT_EQ(globals["desktop"], true);
  EXPECT_EQ(globals["installed"], true);
  EXPECT_EQ(globals["guard"], true);
  EXPECT_EQ(globals["target"], "function");
}

TEST(PageScript, InjectedTwiceEachBlockRunsOnce) {
  PageOptions options;
  options.script_copies = 2;
  Page page = make_page(options);
  page.load(PANEL_PAGE);
  const json calls = post_and_collect(page, "{type: 'velmo.tts.ping'}");
  // One ping causes one availability probe and one pong. If the second copy installed its own
  // message listener, the ping would be handled twice and these counts would rise.
  EXPECT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(page.run("return window.__test.pongs;"), 1);
}

TEST(ScopeTarget, DecidesWhereTheWindowGoesBack) {
  Page page = make_page(PageOptions{});
  page.load(PANEL_PAGE);
  const std::string start = PANEL;
  const std::string o = "https://app.velmo.ir";
  // The function takes the start address, the current address and the referrer. It answers the
  // address to go to, or an empty string when the window should stay where it is.
  struct Case {
    std::string name, start, here, ref, expected;
  };
  // Panel paths are compared by whole segments: /app/trovella/settings lies below /app/trovella,
  // but /app/trovellax doesn't. Another panel is sent back only when the referrer is a launcher
  // page of the same host, so the sibling path gives the start address after /index.html and
  // nothing without a referrer.
  const std::vector<Case> cases = {
      {"launcher root", start, o + "/", "", start},
      {"launcher without path", start, o, "", start},
      {"launcher index", start, o + "/index.html", "", start},
      {"launcher htm", start, o + "/index.htm", "", start},
      {"launcher home", start, o + "/home", "", start},
      {"home in capitals is no launcher", start, o + "/Home", "", ""},
      {"below home is no launcher", start, o + "/home/", "", ""},
      {"sign-in key next", start, o + "/?next=/x", "", ""},
      {"sign-in key with empty value", start, o + "/?login", "", ""},
      {"key in other case is no sign-in key", start, o + "/?Next=1", "", start},
      {"ticket key", start, o + "/index.html?ticket=abc", "", ""},
      {"own panel", start, o + "/app/trovella", "", ""},
      {"below own panel", start, o + "/app/trovella/settings", o + "/", ""},
      {"sibling path with launcher referrer", start, o + "/app/trovellax", o + "/index.html", start},
      {"sibling path without referrer", start, o + "/app/trovellax", "", ""},
      {"sibling path with foreign referrer", start, o + "/app/trovellax", "https://www.velmo.ir/", ""},
      {"sibling path with unparsable referrer", start, o + "/app/trovellax", "::", ""},
      {"other panel with launcher referrer", start, o + "/app/other", o + "/home", start},
      {"other host", start, "https://www.velmo.ir/", "", ""},
      {"other port", start, "https://app.velmo.ir:8443/", "", ""},
      {"other scheme", start, "http://app.velmo.ir/", "", ""},
      {"exempt panel", o + "/app/quillet", o + "/", "", ""},
      {"start outside the panels", o + "/other", o + "/", "", ""},
      {"start with an empty panel name", o + "/app/", o + "/", "", ""},
      {"start with a panel below", o + "/app/trovella/deep?x=1", o + "/", "", o + "/app/trovella/deep?x=1"},
      {"start written in capitals is serialised", "https://APP.velmo.ir/app/trovella", o + "/", "",
       o + "/app/trovella"},
      {"unparsable start", "not an address", o + "/", "", ""},
      {"unparsable here", start, "nowhere", "", ""},
  };
  for (const Case& c : cases) {
    // Three plain strings in braces make a JSON array; nlohmann builds an object only when every
    // element is a pair that starts with a string.
    const json args = {c.start, c.here, c.ref};
    // Dumped JSON is also a JavaScript literal, so the addresses reach the function without any
    // quoting by hand.
    const json target = page.run("const a = " + args.dump() + "; return window.__vlScopeTarget(a[0], a[1], a[2]);");
    EXPECT_EQ(target, c.expected) << c.name;
  }
}

TEST(SpeechBridge, SpeakReadsTextLanguageAndRate) {
  struct Case {
    std::string name, message;
    json speak_args;  // null: nothing spoken
  };
  const std::string long_text(450, 'a');
  // A rate outside the range falls back to 1.0 and isn't clamped: 2.5 and 0 both give 1.0, while 2
  // is kept. Values of the wrong type aren't converted either, so '1.5' gives 1.0 and lang 3 gives
  // "fa-IR". An empty language is text and stays empty.
  const std::vector<Case> cases = {
      {"trimmed text, empty language kept, rate above 2", "{type: 'velmo.tts.speak', text: '  salam \\n', lang: '', rate: 2.5}",
       {{"text", "salam"}, {"lang", ""}, {"rate", 1.0}}},
      {"defaults", "{type: 'velmo.tts.speak', text: 'x'}", {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1.0}}},
      {"rate 2 and a language", "{type: 'velmo.tts.speak', text: 'x', lang: 'en-US', rate: 2}",
       {{"text", "x"}, {"lang", "en-US"}, {"rate", 2}}},
      {"rate 0", "{type: 'velmo.tts.speak', text: 'x', rate: 0}", {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1.0}}},
      {"rate as text", "{type: 'velmo.tts.speak', text: 'x', rate: '1.5', lang: 3}",
       {{"text", "x"}, {"lang", "fa-IR"}, {"rate", 1.0}}},
      {"cut to 400 units", "{type: 'velmo.tts.speak', text: '" + long_text + "'}",
       {{"text", std::string(400, 'a')}, {"lang", "fa-IR"}, {"rate", 1.0}}},
  };
  for (const Case& c : cases) {
    // A fresh page per case gives each one its own availability probe, so the record is exactly
    // the probe followed by the speak.
    Page page = make_page(PageOptions{});
    page.load(PANEL_PAGE);
    const json calls = post_and_collect(page, c.message);
    // The reads of calls[0] and calls[1] depend on this check, because indexing a const json array
    // past its end is undefined.
    ASSERT_EQ(calls.size(), 2u) << c.name << ": " << calls.dump();
    EXPECT_EQ(calls[0]["cmd"], "tts_available") << c.name;
    EXPECT_EQ(calls[0]["args"], json::object()) << c.name;
    EXPECT_EQ(calls[1]["cmd"], "tts_speak") << c.name;
    EXPECT_EQ(calls[1]["args"], c.speak_args) << c.name;
  }
}

TEST(SpeechBridge, MessagesThatAreIgnored) {
  Page page = make_page(PageOptions{});
  // The list covers blank, non-text and missing text, near misses of the type name, and data that
  // is no object at all. The stop is ignored here because nothing has yet shown that speech works.
  for (const std::string message : {"{type: 'velmo.tts.speak', text: ' \\t\\n '}", "{type: 'velmo.tts.speak', text: 5}",
                                    "{type: 'velmo.tts.speak'}", "{type: 'velmo.tts.stop'}",
                                    "{type: 'velmo.tts.other', text: 'x'}", "{type: 'velmo.ttsx', text: 'x'}",
                                    "{text: 'x'}", "'velmo.tts.speak'", "null"}) {
    page.load(PANEL_PAGE);
    // The empty record also rules out the probe: an ignored message must not even ask whether
    // speech is available.
    EXPECT_EQ(post_and_collect(page, message, 120), json::array()) << message;
  }
}

TEST(SpeechBridge, OpaqueOriginIsNotTrusted) {
  Page page = make_page(PageOptions{});
  // A sandboxed frame has an opaque origin: its speech messages are not the page's own.
  page.load(PANEL_PAGE,
            "<!doctype html><iframe sandbox='allow-scripts' srcdoc=\"<script>parent.postMessage("
            "{type: 'velmo.tts.speak', text: 'x'}, '*'); parent.postMessage({type: 'velmo.tts.ping'}, '*');"
            "</script>\"></iframe>");
  // The frame posts its messages by itself while loading, so the test only waits and then reads
  // the parent's record.
  page.settle(300);
  EXPECT_EQ(page.run("return window.__test.calls;"), json::array());
}

TEST(SpeechBridge, SecondSpeakBeforeTheProbeAnswersIsDropped) {
  Page page = make_page(PageOptions{});
  page.load(PANEL_PAGE);
  // The text closes the first postMessage call and opens a second, so both messages are posted by
  // one script run. Both arrive well within the 40 ms before the probe is answered; the record is
  // then one probe and one speak, with the text "one".
  const json calls = post_and_collect(
      page, "{type: 'velmo.tts.speak', text: 'one'}); window.postMessage({type: 'velmo.tts.speak', text: 'two'}");
  ASSERT_EQ(calls.size(), 2u) << calls.dump();
  EXPECT_EQ(calls[1]["args"]["text"], "one");
}

TEST(SpeechBridge, StopOnlyAfterSpeechIsKnownToWork) {
  Page page = make_page(PageOptions{});
  page.load(PANEL_PAGE);
  EXPECT_EQ(post_and_collect(page, "{type: 'velmo.tts.stop'}", 100), json::array());
  // The ping makes the bridge ask for availability, and the default wait lets the answer arrive.
  // From then on a stop is passed to the shell.
  post_and_collect(page, "{type: 'velmo.tts.ping'}");
  const json calls = post_and_collect(page, "{type: 'velmo.tts.stop'}", 100);
  // The two calls are the probe and the second stop. The first stop was dropped, not kept for
  // later.
  ASSERT_EQ(calls.size(), 2u) << calls.dump();
  EXPECT_EQ(calls[1]["cmd"], "tts_stop");
  EXPECT_EQ(calls[1]["args"], json::object());
}

TEST(SpeechBridge, PingIsAnsweredOnlyWhenSpeechIsAvailable) {
  {
    Page page = make_page(PageOptions{});
    page.load(PANEL_PAGE);
    post_and_collect(page, "{type: 'velmo.tts.ping'}");
    EXPECT_EQ(page.run("return window.__test.pongs;"), 1);
  }
  PageOptions silent;
  silent.tts_available = false;
  Page page = make_page(silent);
  page.load(PANEL_PAGE);
  post_and_collect(page, "{type: 'velmo.tts.ping'}");
  // The second ping is sent after the probe has answered false. It must neither ask again nor be
  // answered, so the record still holds one call and the pong count stays 0.
  const json calls = post_and_collect(page, "{type: 'velmo.tts.ping'}");
  EXPECT_EQ(page.run("return window.__test.pongs;"), 0);
  // The availability is asked once per document, and a speak is then dropped unasked.
  EXPECT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(post_and_collect(page, "{type: 'velmo.tts.speak', text: 'x'}").size(), 1u);
}

TEST(ScopeGuard, BouncesThreeTimesWithinTheWindowThenLeavesThePage) {
  Page page = make_page(PageOptions{});
  for (int i = 0; i < 3; ++i) {
    page.load("https://app.velmo.ir/");
    // Every load must show exactly one request, so taking the navigations has to empty the list as
    // well. The refused navigation leaves the page on the launcher, where its session storage can
    // still be read.
    EXPECT_EQ(page.take_navigations(), std::vector<std::string>{PANEL}) << "bounce " << i + 1;
  }
  page.load("https://app.velmo.ir/index.html");
  EXPECT_TRUE(page.take_navigations().empty()) << "a fourth bounce within 15 seconds";
  const json stored = page.run("return JSON.parse(sessionStorage.getItem('velmo.scope.bounce'));");
  // The refused fourth bounce doesn't raise the count: n stays at 3, the limit.
  EXPECT_EQ(stored["n"], 3);
  EXPECT_EQ(page.run("return Object.keys(JSON.parse(sessionStorage.getItem('velmo.scope.bounce')));"),
            json::array({"n", "t"}));

  // 15 seconds after the last bounce the count starts again.
  page.run("sessionStorage.setItem('velmo.scope.bounce', JSON.stringify({n: 3, t: Date.now() - 15001})); return 0;");
  // The stored time was set back by 15001 ms, one more than the 15-second window, which saves a
  // real wait. The full count of 3 is then discarded, the launcher page bounces again and n
  // becomes 1, not 4.
  page.load("https://app.velmo.ir/home");
  EXPECT_EQ(page.take_navigations(), std::vector<std::string>{PANEL});
  EXPECT_EQ(page.run("return JSON.parse(sessionStorage.getItem('velmo.scope.bounce')).n;"), 1);

  // Pages the guard leaves alone don't count.
  page.load("https://app.velmo.ir/?signin=1");
  // A launcher address with a sign-in key and the start panel itself are both left alone, so
  // neither load navigates nor touches the count of 1.
  page.load(PANEL_PAGE);
  EXPECT_TRUE(page.take_navigations().empty());
  EXPECT_EQ(page.run("return JSON.parse(sessionStorage.getItem('velmo.scope.bounce')).n;"), 1);
}

TEST(ScopeGuard, UnreadableCountStartsFromZero) {
  Page page = make_page(PageOptions{});
  page.load(PANEL_PAGE);
  // The time is current, so only the unusable n can cause the restart. It counts as 0, and the
  // bounce that follows stores 1.
  page.run("sessionStorage.setItem('velmo.scope.bounce', JSON.stringify({n: 'many', t: Date.now()})); return 0;");
  page.load("https://app.velmo.ir/");
  EXPECT_EQ(page.take_navigations(), std::vector<std::string>{PANEL});
  EXPECT_EQ(page.run("return JSON.parse(sessionStorage.getItem('velmo.scope.bounce')).n;"), 1);
}

TEST(ScopeGuard, FallsBackToTheAddressWhenSessionStorageFails) {
  PageOptions options;
  options.session_storage_fails = true;
  Page page = make_page(options);
  struct Case {
    std::string here;
    std::vector<std::string> navigations;
  };
  // Without storage the count travels in the vlb parameter and the limit is lower: no count gives
  // vlb=1, 1 gives vlb=2, and from 2 on the page stays. An empty value counts as 0, and xvlb is a
  // different key, so its 5 is ignored.
  const std::vector<Case> cases = {
      {"https://app.velmo.ir/", {PANEL + "&vlb=1"}},
      {"https://app.velmo.ir/?vlb=1", {PANEL + "&vlb=2"}},
      {"https://app.velmo.ir/?vlb=", {PANEL + "&vlb=1"}},
      {"https://app.velmo.ir/?x=1&vlb=2", {}},
      {"https://app.velmo.ir/?vlb=7", {}},
      {"https://app.velmo.ir/?xvlb=5", {PANEL + "&vlb=1"}},
  };
  for (const Case& c : cases) {
    // One page can serve all cases because the count comes from the address alone and nothing is
    // remembered between loads.
    page.load(c.here);
    EXPECT_EQ(page.take_navigations(), c.navigations) << c.here;
  }
}

TEST(ScopeGuard, InertWhenTheStartIsNoPanel) {
  PageOptions options;
  // The path isn't below /app/, so there is no panel to return to. The launcher page loaded here
  // would otherwise bounce.
  options.start_address = "https://app.velmo.ir/somewhere";
  Page page = make_page(options);
  page.load("https://app.velmo.ir/");
  EXPECT_TRUE(page.take_navigations().empty());
}

}  // namespace

// The tests need their own main because GTK has to be initialised before a web view is created.
// GoogleTest goes first and takes its own flags out of argv, so GTK sees only the rest.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init_check reports a missing display, where gtk_init would end the process. That leaves
  // room for the message and a failing exit code before any test starts.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the page-script tests need an X server (run them through ctest)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
