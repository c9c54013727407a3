// The shell on the real GTK and WebKit under Xvfb: pages in windows call the bridge
// through both transports, frames are kept out, events reach every web view, and
// worker threads act on windows through the main-thread channel.
//
// One process holds one App; each test builds its own windows and spins the main loop
// until the pages have reported back through the bridge.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <shell/app.h>

#include "app_impl.h"

namespace velmo::shell {
namespace {

using nlohmann::json;

// The pages, callbacks and tests meet in this one object. No test empties reports, echoes or
// admissions, so entries last for the whole process. A report name must therefore be unique across
// tests, or wait_report would hand back an older test's entry at once.
struct Harness {
  std::unique_ptr<App> app;
  std::map<std::string, std::string> assets;  // app-local pages
  std::map<std::string, std::string> served;  // pages of the loopback server
  SoupServer* server = nullptr;
  unsigned port = 0;
  SoupServer* other_server = nullptr;  // the same pages on another port: another origin
  unsigned other_port = 0;
  SoupServer* tls_server = nullptr;  // the same pages over https, with a throwaway certificate
  unsigned tls_port = 0;

  // Guards the lists below, which the command handler, the admission callback and the tests touch.
  // The assets and served maps above stay outside it: a test fills in a page before it builds or
  // navigates a window that loads it.
  std::mutex lock;
  std::vector<json> reports;  // args of every "report" call
  std::vector<json> echoes;   // args of every "echo" call (bytes as an array)
  std::vector<std::pair<std::string, CallContext>> admissions;
  std::vector<std::pair<std::string, std::string>> admitted_addresses;  // command, remote href
  // Shared pointers let a request outlive the handler that received it. It stays unanswered until
  // the test swaps the list out and resolves each entry.
  std::vector<std::shared_ptr<InvokeRequest>> held;  // "hold" calls, answered by their test
};
// Set once in main before the App exists, because the App's callbacks and the server handler reach
// their data through it. It is never deleted; the process leaves through _Exit.
Harness* harness = nullptr;

std::string page(const std::string& body_script) {
  // The script is pasted in raw, so it must not contain a closing script tag. It runs from inside
  // the body element, so document.body already exists when it starts.
  return "<!doctype html><html><head><meta charset=utf-8></head><body><script>\n" + body_script +
         "\n</script></body></html>";
}

// Spins the main loop until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, double seconds = 20) {
  // Runs on the main thread only. Work that other threads hand to the main thread gets done inside
  // this loop, so a test must spin here before it joins a worker that waits for such work.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that already holds succeeds even with no time
  // left. Each round drains every ready source without blocking and then sleeps 2 ms. The deadline
  // is looked at once per round, so a long callback stretches the wait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// T is deduced from both arguments, so a string result with a literal fallback needs the type
// spelled out, as in value_or<std::string>(url, ""). Otherwise the literal would deduce a char
// pointer and the call would not compile.
template <typename T>
T value_or(const velmo::Result<T>& result, T fallback) {
  return result.ok() ? result.value() : fallback;
}

// The condition is never true, so the whole time passes while the loop keeps running. Tests use it
// to give an unwanted event or answer the chance to turn up before they assert that it did not.
void spin_for(double seconds) {
  spin_until([] { return false; }, seconds);
}

// Answers a copy of the earliest match, so the caller can read it without the lock. The mutex is
// not recursive: don't call this while holding it. The object check comes first because json's
// value() throws on anything that is not an object.
std::optional<json> report_named(const std::string& name) {
  std::lock_guard guard(harness->lock);
  for (const auto& r : harness->reports) {
    if (r.is_object() && r.value("name", "") == name) return r;
  }
  return std::nullopt;
}

// All matches in order of arrival. The tests use the size to prove that something was delivered
// exactly once, or not at all.
std::vector<json> reports_named(const std::string& name) {
  std::vector<json> out;
  std::lock_guard guard(harness->lock);
  for (const auto& r : harness->reports) {
    if (r.is_object() && r.value("name", "") == name) out.push_back(r);
  }
  return out;
}

// Waits up to spin_until's default of 20 seconds. On a timeout the failure is nonfatal and a null
// json comes back, so the test goes on. Several tests therefore assert contains("results") first,
// which is false on a null and prints what did arrive.
json wait_report(const std::string& name) {
  std::optional<json> got;
  spin_until([&] { return (got = report_named(name)).has_value(); });
  if (!got) {
    std::lock_guard guard(harness->lock);
    std::string seen;
    for (const auto& r : harness->reports) seen += r.dump() + "\n";
    ADD_FAILURE() << "no report " << name << "; reports so far:\n" << seen;
  }
  return got.value_or(json());
}

// The window opens without asking for the focus, so a test that waits for a focus event can cause
// it itself. The 400 by 300 size also matters to drag_file_onto, whose pointer path ends inside a
// window this large.
WindowOptions window_on(std::string label, WindowUrl url) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  options.inner_size = {400, 300};
  options.focused = false;
  return options;
}

// The port is known only after main has started the server. The result has no trailing slash, so
// callers append a path that begins with one.
std::string server_base(const char* host = "127.0.0.1") {
  return std::string("http://") + host + ":" + std::to_string(harness->port);
}

// A window may still be listed when close() returns, so the loop is spun until the list is empty,
// for at most five seconds. Results are dropped because a window may have gone by itself in the
// meantime.
void close_all() {
  for (auto& handle : harness->app->windows()) (void)handle.close();
  spin_until([] { return harness->app->windows().empty(); }, 5);
}

// Since all tests share one App, windows left over would keep their labels taken and their pages
// running. TearDown also runs after a failed ASSERT has left the test early.
class Shell : public ::testing::Test {
 protected:
  void TearDown() override { close_all(); }
};

TEST_F(Shell, EveryStartIsItsOwnApplication) {
  // A GApplication with an id looks for a running primary instance and passes its activation on to
  // it. Without an id, and with the non-unique flag, a second start runs on its own.
  GApplication* application = G_APPLICATION(harness->app->impl().gtk_app);
  EXPECT_EQ(g_application_get_application_id(application), nullptr);
  EXPECT_TRUE(g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE);
  // The per-run key: 128 bits from the system's random source, as hex.
  const std::string& key = harness->app->impl().invoke_key;
  // One hex digit carries 4 bits, so 128 bits make 32 digits.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Shell, ManagedStateIsFoundByType) {
  // The types are local to this test, so nothing else in the process can have registered a value
  // for them with the shared App.
  struct Slot {
    int value;
  };
  struct Other {};
  App& app = *harness->app;
  EXPECT_TRUE(app.manage(std::make_shared<Slot>(Slot{7})));
  EXPECT_FALSE(app.manage(std::make_shared<Slot>(Slot{8}))) << "the first value of a type stays";
  std::shared_ptr<Slot> found;
  // The main thread goes straight into join() without spinning the loop. That works only because
  // state() doesn't wait for the main thread; if it did, the two would block each other here.
  std::thread reader([&] { found = app.state<Slot>().value(); });  // any thread
  reader.join();
  EXPECT_EQ(found->value, 7);
  const auto missing = app.state<Other>();
  ASSERT_FALSE(missing.ok());
  // Two fragments are matched rather than the whole text, which leaves open how the type's
  // qualified name is spelled.
  EXPECT_NE(missing.error().find("no managed state of type "), std::string::npos);
  EXPECT_NE(missing.error().find("Other"), std::string::npos) << missing.error();
}

TEST_F(Shell, PageCallsThroughBothTransportsGetTheirAnswers) {
  // settle() turns a rejection into an ordinary value, so Promise.all always gets a full list; a
  // single bare rejection would lose the other results. Typed arrays and buffers are sent as
  // bytes, other arguments as JSON.
  harness->assets["/calls.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
Promise.all([
  settle(api.invoke('echo', { a: 1, s: 'text' })),
  settle(api.invoke('echo', new Uint8Array([1, 2, 3, 250]))),
  settle(api.invoke('echo', new Uint8Array([9, 8]).buffer)),
  settle(api.invoke('no_such_command', {})),
  settle(api.invoke('plugin:tray|set_icon', {})),
  settle(api.invoke('plugin:event|no_such', {})),
  settle(api.invoke('denied_command', {})),
  settle(api.invoke('answer_later', { v: 7 })),
  settle(api.invoke('no_such_command', new Uint8Array([1]))),
  settle(api.invoke('echo', { f: () => 1, n: 1 })),
  (() => { const cycle = {}; cycle.self = cycle; return settle(api.invoke('echo', cycle)).then((r) => typeof r.err); })(),
  settle(api.invoke('echo', { b: 2 }, 'not an object')),
  settle(api.invoke('plugin:event|listen', { event: 'no spaces <allowed>' })),
  settle(api.invoke('plugin:event|emit_to', { event: 'velmo://x', target: 5 })),
  settle(api.invoke('plugin:__channel|fetch', { id: 1 })),
  settle(api.invoke('echo', new Uint8Array(64 * 1024 * 1024 + 1))),
  fetch('velmo-ipc://localhost/echo', { method: 'PUT', body: 'x' }).then((r) => r.json(), (e) => 'failed: ' + e),
]).then((results) => api.invoke('report', { name: 'calls', results: results, api: Object.keys(api) }));
)JS");
  ASSERT_TRUE(harness->app->build_window(window_on("calls", WindowUrl::app("calls.html"))).ok());
  const json report = wait_report("calls");
  const json& r = report["results"];
  // Promise.all keeps the order of its input, not of completion. The indexes below therefore
  // follow the script's list, and answer_later stays at index 7 although it settles after its
  // neighbours.
  ASSERT_EQ(r.size(), 17u) << report.dump();
  EXPECT_EQ(r[0], json::parse(R"({"ok":{"a":1,"s":"text"}})"));
  EXPECT_EQ(r[1], json::parse(R"({"ok":{"bytes":[1,2,3,250]}})"));
  EXPECT_EQ(r[2], json::parse(R"({"ok":{"bytes":[9,8]}})"));
  EXPECT_EQ(r[3], json::parse(R"({"err":"Command no_such_command not found"})"));
  // The name splits at the bar: for plugin:tray|set_icon the plugin is missing and the error names
  // it. In the next case the event plugin exists, so the error names only the command no_such.
  EXPECT_EQ(r[4], json::parse(R"({"err":"plugin tray not found"})"));
  EXPECT_EQ(r[5], json::parse(R"({"err":"Command no_such not found"})"));
  // The admission callback in main refuses any command whose name contains "denied", so this never
  // reaches handle_command, which doesn't know the name either and would give the "not found"
  // text.
  EXPECT_EQ(r[6], json::parse(R"({"err":"Command denied_command not allowed by ACL"})"));
  EXPECT_EQ(r[7], json::parse(R"({"ok":{"later":7}})"));
  EXPECT_EQ(r[8], json::parse(R"({"err":"Command no_such_command not found"})"));
  EXPECT_EQ(r[9], json::parse(R"({"ok":{"n":1}})")) << "members JSON can't carry are dropped";
  // JSON.stringify throws on a cycle. The call must turn that into a rejected promise with a
  // string, not throw at the caller; the page reports only the type of the error because the
  // engine words the text.
  EXPECT_EQ(r[10], "string") << "arguments that can't be sent reject with a text";
  EXPECT_EQ(r[11], json::parse(R"({"ok":{"b":2}})"));
  EXPECT_EQ(r[12], json::parse(R"({"err":"event: invalid event name"})"));
  EXPECT_EQ(r[13], json::parse(R"({"err":"event: invalid target"})"));
  EXPECT_EQ(r[14], json::parse(R"({"err":"channel data not found"})"));
  // The array is one byte longer than 64 MiB, 67,108,865 bytes, and is refused with a readable
  // text instead of being left pending.
  EXPECT_EQ(r[15], json::parse(R"({"err":"the request body is too large"})"));
  // This request is made by hand with no key at all, yet it is answered: the wrong method is
  // refused with a JSON string that the page can read.
  EXPECT_EQ(r[16], json("only POST and OPTIONS are allowed"));
  // The page API exposes no key.
  EXPECT_EQ(report["api"], json::parse(R"(["invoke","listen","emit","__deliver"])"));

  // Other tests call echo from remote pages, and their admissions may be in the list too. So the
  // check asks for one Local entry rather than for all of them to be Local.
  std::lock_guard guard(harness->lock);
  bool saw_local = false;
  for (const auto& [command, context] : harness->admissions) {
    if (command == "echo") saw_local = saw_local || context == CallContext::Local;
  }
  EXPECT_TRUE(saw_local) << "an app-local page is a Local caller";
}

TEST_F(Shell, RemotePageIsRemoteAndItsRequestsCarryTheCallerAddress) {
  // The same command is called once with JSON and once with bytes, so the address and the label
  // are checked on each transport. Either failure ends up in the report as an error member.
  harness->served["/remote.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
Promise.all([
  api.invoke('where', {}),
  api.invoke('where', new Uint8Array([0])),
]).then((r) => api.invoke('report', { name: 'remote', results: r }),
        (e) => api.invoke('report', { name: 'remote', error: String(e) }));
)JS");
  ASSERT_TRUE(harness->app->build_window(window_on("remote", WindowUrl::external(server_base() + "/remote.html"))).ok());
  const json report = wait_report("remote");
  ASSERT_TRUE(report.contains("results")) << report.dump();
  for (const auto& r : report["results"]) {
    EXPECT_EQ(r["label"], "remote");
    EXPECT_EQ(r["url"], server_base() + "/remote.html");
    EXPECT_EQ(r["context"], "remote");
  }
}

TEST_F(Shell, CallsMadeWhileANavigationIsPendingCarryTheShownDocumentsAddress) {
  {
    std::lock_guard guard(harness->lock);
    // The last loop of this test checks every recorded address of a "where" call, and other tests
    // make such calls from other pages. Their entries have to go first.
    harness->admitted_addresses.clear();
  }
  // The first call proves that the bridge works before the page leaves. The second is made 300 ms
  // after the navigation starts, while the target page is held back for 2000 ms, so the old
  // document is still shown.
  harness->served["/leaving.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
const target = new URLSearchParams(location.search).get('to');
api.invoke('where', {}).then(() => {
  location.href = target;
  // The navigation is provisional now: this document is still the one shown.
  setTimeout(() => api.invoke('where', {}).then((r) => api.invoke('report', { name: 'leaving', where: r })), 300);
});
)JS");
  // Through a redirect, and by a load the shell starts itself: both move WebKit's own
  // address to the target before the target's document replaces this one.
  const std::string leaving = server_base() + "/leaving.html?to=" + server_base() +
                              "/redirect?to=http://127.0.0.1:" + std::to_string(harness->other_port) + "/slow.html";
  // The target needs no escaping: URLSearchParams splits a pair at its first equals sign and at
  // ampersands only. The page thus reads the whole redirect address, with its own question mark
  // and "to", as one value, and the server reads the inner "to" from it.
  ASSERT_TRUE(harness->app->build_window(window_on("leaving", WindowUrl::external(leaving))).ok());
  const json report = wait_report("leaving");
  EXPECT_EQ(report["where"]["url"], leaving);

  harness->served["/staying.html"] = page("window.__VELMO_SHELL__.invoke('report', { name: 'staying' });");
  const std::string staying = server_base() + "/staying.html";
  ASSERT_TRUE(harness->app->build_window(window_on("staying", WindowUrl::external(staying))).ok());
  // The page must have reported before the next load starts; otherwise there would be no committed
  // document whose address the later call could carry.
  wait_report("staying");
  auto handle = *harness->app->window("staying");
  ASSERT_TRUE(handle.navigate("http://127.0.0.1:" + std::to_string(harness->other_port) + "/slow.html").ok());
  // The script is sent right after navigate() with no loop run by the test in between, so it runs
  // in the old document while the slow page is still awaited.
  ASSERT_TRUE(handle.eval("window.__VELMO_SHELL__.invoke('where', {}).then((r) => "
                          "window.__VELMO_SHELL__.invoke('report', { name: 'stayed', where: r }))").ok());
  EXPECT_EQ(wait_report("stayed")["where"]["url"], staying);
  EXPECT_EQ(value_or<std::string>(handle.current_url(), ""), staying);

  // The address given to the admission callback has to agree with the one the handler saw. Only
  // "where" entries count, since report calls are recorded in the same list.
  std::lock_guard guard(harness->lock);
  for (const auto& [command, href] : harness->admitted_addresses) {
    if (command == "where") {
      EXPECT_TRUE(href == leaving || href == staying) << href;
    }
  }
}

// A command answered later (as the sign-in tasks are) that asks for its caller's address gets
// the address of the document that called, not that of a document the window committed since:
// the trusted-caller test reads it, so a page that calls and then navigates the window to the
// platform host must not be judged as that host's page.
TEST_F(Shell, ARequestKeepsTheAddressOfTheDocumentThatCalled) {
  // One call carries JSON and the other bytes, so both transports have to remember their caller.
  // The handler parks both without an answer.
  harness->served["/calling.html"] =
      page("window.__VELMO_SHELL__.invoke('hold', {}); window.__VELMO_SHELL__.invoke('hold', new Uint8Array([1]));");
  harness->served["/next.html"] = page("window.__VELMO_SHELL__.invoke('report', { name: 'next' });");
  const std::string calling = server_base() + "/calling.html";
  const std::string next = "http://127.0.0.1:" + std::to_string(harness->other_port) + "/next.html";
  ASSERT_TRUE(harness->app->build_window(window_on("holding", WindowUrl::external(calling))).ok());
  // Both calls must have arrived before the window moves on; navigating earlier could drop one
  // together with its document.
  ASSERT_TRUE(spin_until([] {
    std::lock_guard guard(harness->lock);
    return harness->held.size() == 2;
  }));
  auto handle = *harness->app->window("holding");
  ASSERT_TRUE(handle.navigate(next).ok());
  wait_report("next");
  // Confirms that the window really has moved, so the check below can tell the request's own
  // address from the window's present one.
  EXPECT_EQ(value_or<std::string>(handle.current_url(), ""), next);
  std::vector<std::shared_ptr<InvokeRequest>> held;
  {
    std::lock_guard guard(harness->lock);
    // Swapping empties the shared list for later tests and lets the requests be resolved without
    // the lock held.
    held.swap(harness->held);
  }
  for (const auto& request : held) {
    EXPECT_EQ(value_or<std::string>(request->current_url(), ""), calling) << request->command();
    request->resolve(nullptr);
  }
}

TEST_F(Shell, HttpsPageReachesTheRequestTransport) {
  // main leaves this null when the certificate can't be made or the server can't listen, so a
  // machine without the tool skips the test instead of failing.
  if (harness->tls_server == nullptr) GTEST_SKIP() << "no https server (openssl missing)";
  // Byte arguments make the calls go out as requests to the shell's own scheme. From an https page
  // such a request is subject to the engine's mixed-content rules, which a plain http page doesn't
  // exercise.
  harness->served["/secure.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
Promise.all([api.invoke('where', new Uint8Array([1, 2])), api.invoke('echo', new Uint8Array([5]))])
  .then((r) => api.invoke('report', { name: 'secure', results: r, secure: window.isSecureContext }),
        (e) => api.invoke('report', { name: 'secure', error: String(e) }));
)JS");
  const std::string address = "https://127.0.0.1:" + std::to_string(harness->tls_port) + "/secure.html";
  ASSERT_TRUE(harness->app->build_window(window_on("secure", WindowUrl::external(address))).ok());
  const json report = wait_report("secure");
  ASSERT_TRUE(report.contains("results")) << report.dump();
  EXPECT_EQ(report["results"][0]["url"], address);
  EXPECT_EQ(report["results"][0]["context"], "remote");
  EXPECT_EQ(report["results"][1], json::parse(R"({"bytes":[5]})"));
  EXPECT_EQ(report["secure"], true);
}

TEST_F(Shell, WrongKeyGetsNoAnswerAndOneStderrLine) {
  // The forged request must neither succeed nor fail, so the page appends to "settled" in both
  // branches and expects it untouched after 1.5 seconds. The report itself goes through the real
  // API and shows that the page still works.
  harness->assets["/wrongkey.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
let settled = 'pending';
// The message handler lives in the shell's own script world: the page's world has none.
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = !!(handlers && (handlers.velmoShell || handlers.velmoIpc));
fetch('velmo-ipc://localhost/echo', { method: 'POST', body: '{"from":"wrong-key"}',
  headers: { 'Content-Type': 'application/json', 'Velmo-Invoke-Key': 'nope' } })
  .then(() => { settled += '+fetch-answered'; }, () => { settled += '+fetch-failed'; });
setTimeout(() => api.invoke('report', { name: 'wrongkey', settled: settled, handler: handler }), 1500);
)JS");
  // The capture starts before the window exists so that no line is missed. It is read back before
  // the checks, because the test demands exactly one newline in all that the process wrote
  // meanwhile.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(harness->app->build_window(window_on("wrongkey", WindowUrl::app("wrongkey.html"))).ok());
  const json report = wait_report("wrongkey");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report["settled"], "pending");
  EXPECT_EQ(report["handler"], false);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("invoke key mismatch"), std::string::npos) << err;
  EXPECT_EQ(err.find(harness->app->impl().invoke_key), std::string::npos) << "the key leaked: " << err;
  std::lock_guard guard(harness->lock);
  // The silent page alone doesn't prove that the command was stopped; the list of echoes shows
  // that the handler didn't run for it.
  for (const auto& e : harness->echoes) EXPECT_NE(e.value("from", ""), "wrong-key");
}

// The resident memory of this process (the UI process), in bytes.
std::size_t resident_bytes() {
  // Answers 0 when the file can't be opened or has no matching line. The kernel gives the figure
  // in kB, so 204800 becomes 209,715,200 bytes.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // sscanf returns 1 only when the literal prefix matched and a number followed, so all other
    // lines of the file are passed over.
    if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Requests without the key are dropped unanswered, and the engine keeps a pending request's
// address, headers and body in this process: a page must not fill the UI process with keyless
// requests. A large one ends with a load error (never an answer); small ones stay pending, the
// latest 256 of them.
TEST_F(Shell, KeylessRequestsLeaveNoBodiesBehind) {
  // The page tries to make the process hold 8 bodies of 48 MiB and 8 addresses of 24 MiB, 576 MiB
  // together. The 300 small requests come last. Each list records only requests that ended, so a
  // pending one leaves no entry.
  harness->assets["/keyless.html"] = page(R"JS(
const post = (body) => fetch('velmo-ipc://localhost/echo', { method: 'POST', body: body,
  headers: { 'Content-Type': 'application/octet-stream', 'Velmo-Invoke-Key': 'nope' } })
  .then(() => 'answered', () => 'failed');
const outcomes = { large: [], small: [] };
const large = new Uint8Array(48 * 1024 * 1024);
for (let i = 0; i < 8; i++) post(large).then((o) => outcomes.large.push(o));
const longPath = 'x'.repeat(24 * 1024 * 1024);
outcomes.long = [];
for (let i = 0; i < 8; i++) fetch('velmo-ipc://localhost/' + longPath + i, { method: 'POST',
  headers: { 'Velmo-Invoke-Key': 'nope' } }).then(() => 'answered', () => 'failed').then((o) => outcomes.long.push(o));
for (let i = 0; i < 300; i++) post('{}').then((o) => outcomes.small.push(o));
setTimeout(() => window.__VELMO_SHELL__.invoke('report', { name: 'keyless', outcomes: outcomes }), 5000);
)JS");
  // Lets work left by earlier tests finish first, so that the baseline is not inflated by memory
  // that is about to be freed.
  spin_for(0.5);
  const std::size_t before = resident_bytes();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(harness->app->build_window(window_on("keyless", WindowUrl::app("keyless.html"))).ok());
  const json report = wait_report("keyless");
  (void)testing::internal::GetCapturedStderr();
  spin_for(0.5);
  const std::size_t after = resident_bytes();
  // Keeping the bodies and addresses would add about 576 MiB, far over the 128 MiB allowed for the
  // new window and ordinary growth.
  EXPECT_LT(after, before + 128u * 1024 * 1024) << "before " << before / 1048576 << " MiB, after " << after / 1048576 << " MiB";
  // Eight times "failed" means that each ended with a load error; one "answered" would mean that
  // the shell had replied to a request without the key.
  EXPECT_EQ(report["outcomes"]["large"], json(std::vector<std::string>(8, "failed")));
  EXPECT_EQ(report["outcomes"]["long"], json(std::vector<std::string>(8, "failed")));
  // The oldest go first: of the 300 small ones, all but the latest 256 end.
  EXPECT_EQ(report["outcomes"]["small"], json(std::vector<std::string>(300 - 256, "failed"))) << "the rest stay pending";
  // The shell's own list agrees with what the page saw: 44 small requests ended and 256 are still
  // held, with none of the 16 large ones among them.
  EXPECT_EQ(harness->app->impl().dropped_requests.size(), 256u);
}

// What a page can do to its own calls: send call texts of its own making (the protocol is no
// secret), override every built-in it likes. Each call the shell takes is answered; none of it
// ever shows the page the key.
TEST_F(Shell, EveryCallTextIsAnsweredAndNoPageObjectSeesTheKey) {
  // The getters on Object.prototype fire whenever code in the page's world looks up one of those
  // names on an object without it. The busy flag is needed because record() itself does such
  // lookups and would recurse. Raw call texts start with J for JSON or B for bytes, then the id
  // and a newline. dispatchEvent returns false once a listener has cancelled the event, which the
  // page reads as "taken".
  harness->assets["/hostile.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
const seen = [];
let busy = false;
// Every text the getter can reach from `this`, one level down, and a Headers object's entries.
const record = (where) => function () {
  if (busy) return undefined;
  busy = true;
  try {
    for (const name of Object.getOwnPropertyNames(this)) {
      const d = Object.getOwnPropertyDescriptor(this, name);
      if (d && typeof d.value === 'string') seen.push(d.value.slice(0, 200));
    }
    if (this instanceof Headers) Headers.prototype.forEach.call(this, (v, k) => seen.push(k + '=' + v));
  } catch (e) {
    seen.push('threw ' + e);
  }
  busy = false;
  return undefined;
};
for (const name of ['signal', 'cache', 'window', 'headers', 'then', 'toJSON', 'body', 'method', 'detail', 'k', 't']) {
  Object.defineProperty(Object.prototype, name, { get: record(name), configurable: true });
}
const arrayIterator = Array.prototype[Symbol.iterator];
Array.prototype[Symbol.iterator] = function () { record('array').call(this); return arrayIterator.call(this); };
Object.defineProperty(Object.prototype, Symbol.iterator, { get: record('iterator'), configurable: true });
const answers = {};
window.addEventListener('velmo-shell-answer', (e) => { answers[e.detail.split('\n')[0]] = e.detail; }, true);
const raw = (id, text) => {
  const ev = new CustomEvent('velmo-shell-call', { detail: text, cancelable: true });
  return document.dispatchEvent(ev) ? 'not taken' : 'taken';
};
const settle = (p) => Promise.resolve(p).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
const taken = [
  raw(901, 'J901\nnot json'),
  raw(902, 'J902\n' + '['.repeat(100000) + ']'.repeat(100000)),
  raw(903, 'J903\n{"cmd":"echo"}'),
  raw(904, 'J904\n["echo",{"s":"a\ud83d"}]'),
  raw(905, 'B905\nnot a name\n\u0001'),
];
const bytesWithSurrogate = api.invoke('\ud800echo', new Uint8Array([1]));
Promise.all([
  settle(api.invoke('echo', { cut: 'x\ud83d', low: '\ude00y', pair: '\ud83d\ude00' })),
  settle(api.invoke('echo', new Uint8Array([4, 2]))),
  settle(bytesWithSurrogate),
  settle(api.invoke('plugin:event|emit', { event: 'velmo://deep', payload: JSON.parse('['.repeat(600) + ']'.repeat(600)) })),
  settle(api.invoke('echo', 'x'.repeat(64 * 1024 * 1024 + 1))),
]).then((results) => setTimeout(() => api.invoke('report', {
  name: 'hostile', results: results, taken: taken, answers: answers, seen: seen,
  promise: bytesWithSurrogate instanceof Promise }), 300));
)JS");
  ASSERT_TRUE(harness->app->build_window(window_on("hostile", WindowUrl::app("hostile.html"))).ok());
  const json report = wait_report("hostile");
  ASSERT_TRUE(report.contains("results")) << report.dump();
  const json& r = report["results"];
  // A surrogate without its partner can't be encoded in UTF-8, so each lone half becomes U+FFFD,
  // while the proper pair passes unchanged. The text is repaired, not refused.
  EXPECT_EQ(r[0], json::parse(R"({"ok":{"cut":"x\ufffd","low":"\ufffdy","pair":"\ud83d\ude00"}})"));
  EXPECT_EQ(r[1], json::parse(R"({"ok":{"bytes":[4,2]}})"));
  EXPECT_EQ(r[2], json::parse(R"({"err":"Command \ufffdecho not found"})")) << "a bytes call with a lone surrogate";
  // The payload is 600 arrays deep. It is valid JSON, so only a limit on depth can stop it, and
  // the caller learns why.
  EXPECT_EQ(r[3], json::parse(R"({"err":"the call is nested too deeply"})"));
  EXPECT_EQ(r[4], json::parse(R"({"err":"the call is too large"})"));
  EXPECT_EQ(report["promise"], true);
  // Malformed texts are taken as well. The refusal comes as an answer under the same id, so a
  // caller is not left waiting.
  EXPECT_EQ(report["taken"], json::parse(R"(["taken","taken","taken","taken","taken"])"));
  const json& a = report["answers"];
  // An answer is the id, a newline, then E with an error text or R with the JSON result. The five
  // texts fail, or pass, at different stages: parsing, depth, shape, the command itself, and
  // reading a bytes call.
  EXPECT_EQ(a.value("901", ""), "901\nEthe call is not JSON");
  EXPECT_EQ(a.value("902", ""), "902\nEthe call is nested too deeply");
  EXPECT_EQ(a.value("903", ""), "903\nEthe call is not a command name with its arguments");
  // The escaped bytes are the UTF-8 form of U+FFFD, so this call succeeds with its lone surrogate
  // replaced.
  EXPECT_EQ(a.value("904", ""), "904\nR{\"s\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(a.value("905", ""), "905\nEthe call could not be read");
  const std::string seen = report["seen"].dump();
  EXPECT_EQ(seen.find(harness->app->impl().invoke_key), std::string::npos) << "a page getter saw the key: " << seen;
}

// A call that the window's previous document sent just before the window committed another one
// arrives carrying that document's address: it is refused, not judged as the new document's.
TEST_F(Shell, ACallOfADocumentTheWindowHasLeftIsRefused) {
  harness->assets["/stale.html"] = page("window.__VELMO_SHELL__.invoke('report', { name: 'stale-ready' });");
  ASSERT_TRUE(harness->app->build_window(window_on("stale", WindowUrl::app("stale.html"))).ok());
  // The address check compares against the window's current document, so that document must be in
  // place before the script is run.
  wait_report("stale-ready");
  const std::string key = harness->app->impl().invoke_key;
  // The first message has the right key but names another page as its source, so the key can't be
  // what refuses it. The second names the real address and carries the error text of the first
  // back as a report.
  const std::string script = "const h = window.webkit.messageHandlers.velmoShell; const k = '" + key + "';\n" + R"JS(
h.postMessage({ k: k, u: 'https://elsewhere.example/page', t: '["echo",{"from":"stale"}]' })
  .then(() => 'resolved', (e) => e.message)
  .then((r) => h.postMessage({ k: k, u: location.href, t: JSON.stringify(['report', { name: 'stale', result: r }]) }));
)JS";
  ASSERT_TRUE(harness->app->run_on_webview("stale", [&](WebKitWebView* webview) {
    // The script runs in the named script world because the message handler is not visible in the
    // page's own. The length -1 means a null-terminated text, and no callback is given since the
    // outcome arrives through the report.
    webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, "velmo-shell", nullptr, nullptr, nullptr, nullptr);
  }).ok());
  EXPECT_EQ(wait_report("stale")["result"], "the call does not come from the window's document");
  std::lock_guard guard(harness->lock);
  for (const auto& e : harness->echoes) EXPECT_NE(e.value("from", ""), "stale");
}

TEST_F(Shell, CrossOriginFrameCannotCall) {
  // The top page reports every message it gets from the frame. Any answered call would therefore
  // add a second "frame" report, or come in before the expected one.
  harness->served["/top.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
window.addEventListener('message', (e) => api.invoke('report', { name: 'frame', data: e.data }));
const frame = document.createElement('iframe');
frame.src = new URLSearchParams(location.search).get('frame');
document.body.appendChild(frame);
)JS");
  // The frame even has the real key: it still reaches no command.
  harness->served["/frame.html"] = page("const KEY = '" + harness->app->impl().invoke_key + "';\n" + R"JS(
const info = { ownApi: typeof window.__VELMO_SHELL__ };
try { info.parentApi = typeof parent.__VELMO_SHELL__; } catch (e) { info.parentApi = 'blocked'; }
const handlers = window.webkit && window.webkit.messageHandlers;
info.handler = !!(handlers && (handlers.velmoShell || handlers.velmoIpc));
const answered = (how) => () => parent.postMessage({ kind: 'answered', how: how }, '*');
const failed = [];
const post = (key) => fetch('velmo-ipc://localhost/echo', { method: 'POST', body: new Uint8Array([7]),
  headers: { 'Content-Type': 'application/octet-stream', 'Velmo-Invoke-Key': key } });
post('guess').then(answered('request'), () => {});
post(KEY).then(answered('request-with-key'), () => { failed.push('with-key'); });
document.dispatchEvent(new CustomEvent('velmo-shell-call', { detail: 'J1\n["echo",{"from":"frame"}]', cancelable: true }));
setTimeout(() => parent.postMessage({ kind: 'info', info: info, failed: failed }, '*'), 1000);
)JS");
  testing::internal::CaptureStderr();
  // The frame comes from the second server. Another port is another origin even on the same host,
  // which is what blocks the frame's access to its parent.
  ASSERT_TRUE(harness->app->build_window(window_on("framed", WindowUrl::external(server_base() + "/top.html?frame=http://127.0.0.1:" +
                                                        std::to_string(harness->other_port) + "/frame.html"))).ok());
  const json info = wait_report("frame");
  // The frame reports after one second. The extra time lets a late answer or a further stderr line
  // show itself before they are counted.
  spin_for(1.5);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(info["data"]["kind"], "info") << info.dump();
  EXPECT_EQ(info["data"]["info"]["ownApi"], "undefined");
  EXPECT_EQ(info["data"]["info"]["parentApi"], "blocked");
  EXPECT_EQ(info["data"]["info"]["handler"], false) << "no frame may see the message handler";
  // The two requests end differently. With the real key the fetch is refused and rejects, so it is
  // listed; the guessed key gets no response at all, so it is missing here.
  EXPECT_EQ(info["data"]["failed"], json::parse(R"(["with-key"])")) << "refused, and unreadable by the frame";
  EXPECT_EQ(reports_named("frame").size(), 1u) << "no call of the frame may be answered";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::lock_guard guard(harness->lock);
  for (const auto& e : harness->echoes) {
    EXPECT_EQ(e.dump().find("frame"), std::string::npos) << e.dump();
    // echoes still holds the calls of earlier tests, so these checks rely on no other test echoing
    // the single byte 7 or the word "frame".
    EXPECT_NE(e, json::parse(R"({"bytes":[7]})"));
  }
}

TEST_F(Shell, EventsReachEveryListeningWebView) {
  // Both windows load this page and tell themselves apart by "w", which ends up in their report
  // names. listen() returns the function that ends the subscription, and stop() is called before
  // any event is sent. The "listening" report comes last, after every listen call.
  harness->assets["/events.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
const me = new URLSearchParams(location.search).get('w');
api.listen('velmo://test-event', (e) => api.invoke('report', { name: 'got-' + me, payload: e.payload, event: e.event }));
const stop = api.listen('velmo://stopped', () => api.invoke('report', { name: 'stopped-' + me }));
stop();
api.listen('velmo://from-page', (e) => api.invoke('report', { name: 'page-event-' + me, payload: e.payload }));
api.listen('velmo://ordered', (e) => api.invoke('report', { name: 'ordered-' + me, keys: Object.keys(e.payload).join() }));
api.invoke('report', { name: 'listening-' + me });
)JS");
  for (const char* w : {"one", "two"}) {
    ASSERT_TRUE(harness->app->build_window(window_on(std::string("ev-") + w, WindowUrl::app(std::string("events.html?w=") + w))).ok());
  }
  // An event sent before a page listens would be lost, so both pages must have reported first.
  wait_report("listening-one");
  wait_report("listening-two");

  // From a worker thread, through the main loop.
  std::thread worker([] {
    // The text holds an accented letter and U+2028, a line separator that older JavaScript did not
    // allow inside string literals. It has to arrive intact.
    harness->app->emit("velmo://test-event", json{{"done", 0.5}, {"text", "\u00e9\u2028"}});
    harness->app->emit("velmo://stopped", nullptr);
  });
  // join() comes before the loop is spun, so emit() must queue its event and return. Waiting for
  // the main thread would block both sides.
  worker.join();
  const json one = wait_report("got-one");
  const json two = wait_report("got-two");
  EXPECT_EQ(one["payload"], json({{"done", 0.5}, {"text", "\u00e9\u2028"}}));
  EXPECT_EQ(one["event"], "velmo://test-event");
  EXPECT_EQ(two["payload"], one["payload"]);
  // Members in the order they were added, not by name.
  harness->app->emit_ordered("velmo://ordered", nlohmann::ordered_json{{"z", 1}, {"a", 2}, {"m", 3}});
  // A plain json object sorts its members by name and would give "a,m,z", which is why the ordered
  // variant is used.
  EXPECT_EQ(wait_report("ordered-one")["keys"], "z,a,m");
  EXPECT_EQ(wait_report("ordered-two")["keys"], "z,a,m");

  // A page emits through the event plugin; emit_to reaches one web view only.
  ASSERT_TRUE(harness->app->window("ev-one")->eval("window.__VELMO_SHELL__.emit('velmo://from-page', 3)").ok());
  // The event was emitted by the page in ev-one, and the page in ev-two hears it.
  EXPECT_EQ(wait_report("page-event-two")["payload"], 3);
  harness->app->emit_to("ev-two", "velmo://test-event", "only two");
  spin_until([] { return reports_named("got-two").size() == 2; });
  // Time for a misdirected copy to reach ev-one, whose count is checked next and has to stay at
  // one.
  spin_for(0.3);
  EXPECT_EQ(reports_named("got-two").back()["payload"], "only two");
  EXPECT_EQ(reports_named("got-one").size(), 1u);
  EXPECT_TRUE(reports_named("stopped-one").empty());
}

TEST_F(Shell, WorkerThreadWindowOperationsRoundTrip) {
  harness->assets["/ops.html"] = page("document.title = 'ops page';");
  auto opts = window_on("ops", WindowUrl::app("ops.html"));
  opts.title = "Ops";
  opts.min_inner_size = Size{200, 150};
  ASSERT_TRUE(harness->app->build_window(opts).ok());
  auto again = harness->app->build_window(opts);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("already exists"), std::string::npos);
  // Right after the build the page's address may not be committed yet. The worker reads it below,
  // so the test waits until it is there.
  spin_until([] { return value_or<std::string>(harness->app->window("ops")->current_url(), "") == "velmo-app://localhost/ops.html"; });

  // Every field starts with the opposite of what the test expects: errors where success is due,
  // success for "missing", and true for on_main. An operation that didn't run therefore fails its
  // check.
  struct Seen {
    velmo::Result<velmo::Unit> resized = velmo::Err{std::string("not run")};
    velmo::Result<std::string> url = velmo::Err{std::string("not run")};
    velmo::Result<std::string> title = velmo::Err{std::string("not run")};
    velmo::Result<bool> visible = velmo::Err{std::string("not run")};
    velmo::Result<int> scale = velmo::Err{std::string("not run")};
    velmo::Result<velmo::Unit> missing = velmo::Unit{};
    velmo::Result<velmo::Unit> cleared = velmo::Err{std::string("not run")};
    velmo::Result<WindowHandle> built = velmo::Err{std::string("not run")};
    bool on_main = true;
  } seen;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // The handle is made from a label alone, with no lookup; the operations themselves report a
    // missing window, as "no-such-window" shows.
    WindowHandle ops(harness->app.get(), "ops");
    seen.on_main = harness->app->on_main_thread();
    seen.resized = ops.set_inner_size(320, 240);
    seen.url = ops.current_url();
    seen.title = ops.title();
    seen.visible = ops.is_visible();
    seen.scale = ops.scale_factor();
    seen.cleared = ops.clear_all_browsing_data();
    seen.missing = WindowHandle(harness->app.get(), "no-such-window").show();
    seen.built = harness->app->build_window(window_on("from-worker", WindowUrl::app("ops.html")));
    // Stored last. The atomic store makes all earlier writes to "seen" visible to the main thread
    // once it reads true.
    finished = true;
  });
  // The worker's calls are carried out by the main loop, so it must spin first. Joining at once
  // would leave both threads waiting.
  ASSERT_TRUE(spin_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_FALSE(seen.on_main);
  EXPECT_TRUE(seen.resized.ok());
  EXPECT_EQ(value_or<std::string>(seen.url, "?"), "velmo-app://localhost/ops.html");
  // The page sets document.title to "ops page", yet the window keeps the title from its options.
  EXPECT_EQ(value_or<std::string>(seen.title, "?"), "Ops");
  EXPECT_TRUE(value_or(seen.visible, false));
  EXPECT_TRUE(seen.cleared.ok()) << (seen.cleared.ok() ? "" : seen.cleared.error());
  ASSERT_FALSE(seen.missing.ok());
  EXPECT_EQ(seen.missing.error(), "window no-such-window not found");
  ASSERT_TRUE(seen.built.ok());
  EXPECT_TRUE(harness->app->window("from-worker").has_value());

  // The resize reached the window.
  const int scale = value_or(seen.scale, 1);
  EXPECT_TRUE(spin_until([&] {
    auto size = harness->app->window("ops")->inner_size();
    // Sizes are set in logical pixels and read back in physical ones. With a scale of 2, 320 by
    // 240 reads as 640 by 480.
    return size.ok() && size->width == 320 * scale && size->height == 240 * scale;
  }, 5));

  // The minimum inner size holds against a smaller request.
  ASSERT_TRUE(harness->app->window("ops")->set_inner_size(100, 100).ok());
  spin_for(0.3);
  const auto clamped = harness->app->window("ops")->inner_size();
  ASSERT_TRUE(clamped.ok());
  // Both requested sides were below the minimum of 200 by 150, so each is raised to its own limit
  // and then multiplied by the scale.
  EXPECT_EQ(clamped->width, 200 * scale);
  EXPECT_EQ(clamped->height, 150 * scale);

  // A window without an icon of its own carries the default icon.
  int icon_width = 0;
  ASSERT_TRUE(harness->app->run_on_window("ops", [&](GtkWindow* window, WebKitWebView*) {
    if (GdkPixbuf* icon = gtk_window_get_icon(window)) icon_width = gdk_pixbuf_get_width(icon);
  }).ok());
  // The width of the square icon that main passes as the default; the options of this window set
  // none.
  EXPECT_EQ(icon_width, 16);

  // A focus listener hears the window gain the focus.
  std::atomic<int> focused{0};
  ASSERT_TRUE(harness->app->on_window_event("ops", [&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::Focused) ++focused;
  }).ok());
  // Focus events still on their way from the steps before get a moment to be handled before the
  // test asks for the focus itself.
  spin_for(0.1);
  ASSERT_TRUE(harness->app->window("ops")->focus().ok());
  EXPECT_TRUE(spin_until([&] { return focused.load() > 0; }, 5));

  // Closed: the handle answers an error, from any thread.
  ASSERT_TRUE(harness->app->window("ops")->close().ok());
  // Waits until the App has forgotten the label; only then does the lookup from the thread below
  // have to fail.
  spin_until([] { return !harness->app->window("ops").has_value(); }, 5);
  velmo::Result<std::string> after = velmo::Err{std::string("not run")};
  std::atomic<bool> late_done{false};
  std::thread late([&] {
    after = WindowHandle(harness->app.get(), "ops").current_url();
    late_done = true;
  });
  ASSERT_TRUE(spin_until([&] { return late_done.load(); }));
  late.join();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "window ops not found");
}

// GTK calls this when the drop target asks for the data. The user data is the URI, and the list
// handed to GTK must end with a null pointer.
void give_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// Drags a file from a window of this process onto the web view of window `label` with
// the X test extension, as a user would; answers false when the pointer can't be driven.
bool drag_file_onto(const std::string& label, const char* uri) {
  // A connection of its own, apart from GTK's. The fake input goes to the X server, which delivers
  // it to the windows like that of a real mouse.
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(x);
    return false;
  }
  // The drag source: a small window offering one file as a URI list.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_event_box_new();
  // The box is 80 by 80 and its window sits at the screen's origin, so the first pointer position
  // (40, 40) is its centre and the button press hits the drag source.
  gtk_widget_set_size_request(box, 80, 80);
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uri), const_cast<char*>(uri));
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  gtk_widget_show_all(source);
  (void)harness->app->run_on_window(label, [](GtkWindow* window, WebKitWebView*) { gtk_window_move(window, 300, 100); });
  spin_for(0.5);

  auto move = [&](int px, int py) {
    // Xlib buffers requests, so without the flush the motion might not be sent yet. The short spin
    // lets GTK and WebKit handle each position before the next, as a drag needs a series of
    // motions. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
    spin_for(0.05);
  };
  move(40, 40);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  spin_for(0.1);
  // Step 1 goes to (86, 62), far enough to start the drag, and step 10 reaches (500, 260). The
  // target was moved to (300, 100) and is 400 by 300, so the pointer ends well inside it. The
  // extra moves give the target motion events after the drag has entered.
  for (int step = 1; step <= 10; ++step) move(40 + step * 46, 40 + step * 22);
  move(500, 260);
  move(505, 262);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  // After the release the target still asks the source for its data. The source window may only be
  // destroyed once that exchange is over.
  spin_for(0.5);
  gtk_widget_destroy(source);
  XCloseDisplay(x);
  return true;
}

TEST_F(Shell, DroppedFilesGoToTheShellOrToThePageAsTheWindowSays) {
  // The dragover handler must call preventDefault, or the engine would not fire a drop event on
  // the document. The body fills the view, so the pointer lands on it.
  harness->assets["/drop.html"] = page(R"JS(
const api = window.__VELMO_SHELL__;
const me = new URLSearchParams(location.search).get('w');
document.body.style.margin = '0';
document.body.style.height = '100vh';
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => {
  e.preventDefault();
  api.invoke('report', { name: 'page-drop-' + me, types: Array.from(e.dataTransfer.types) });
});
api.listen('velmo://drag-drop', (e) => api.invoke('report', { name: 'shell-drop-' + me, payload: e.payload }));
api.invoke('report', { name: 'drop-ready-' + me });
)JS");
  for (const bool handled_by_shell : {true, false}) {
    const std::string which = handled_by_shell ? "on" : "off";
    auto options = window_on("drop-" + which, WindowUrl::app("drop.html?w=" + which));
    options.drag_drop_handler = handled_by_shell;
    ASSERT_TRUE(harness->app->build_window(options).ok());
    wait_report("drop-ready-" + which);
    if (!drag_file_onto("drop-" + which, "file:///tmp/velmo-dropped.txt")) GTEST_SKIP() << "no X test extension";
    if (handled_by_shell) {
      const json dropped = wait_report("shell-drop-on");
      // The shell reports plain file paths: the file URI given by the drag source loses its
      // scheme. The file is not created by the test, so only its name travels.
      EXPECT_EQ(dropped["payload"], json::parse(R"({"paths":["/tmp/velmo-dropped.txt"]})"));
      spin_for(0.3);
      EXPECT_FALSE(report_named("page-drop-on")) << "the page must not see a drop the shell took";
    } else {
      wait_report("page-drop-off");
      spin_for(0.3);
      EXPECT_FALSE(report_named("shell-drop-off"));
    }
    (void)harness->app->window("drop-" + which)->close();
    // Both windows are moved to the same place on the screen, so the first must be gone before the
    // second receives its drop.
    spin_until([&] { return !harness->app->window("drop-" + which).has_value(); }, 5);
  }
}

// The whole life of an app: the setup hook runs once when the loop is ready, and the
// process ends when the last window closes, or with the code given to exit().
class ShellLifeDeathTest : public ::testing::Test {
 protected:
  // Runs in the child process of a death test. The App was created without a setup hook, so the
  // hook is put in place and setup_done reset before run(). The hold has to be released first, or
  // closing the last window would not end the application.
  static void run_with_setup(SetupHook setup) {
    App::Impl& impl = harness->app->impl();
    g_application_release(G_APPLICATION(impl.gtk_app));  // the fixture's hold
    impl.options.setup = std::move(setup);
    impl.setup_done = false;
    harness->app->run();
  }
};

TEST_F(ShellLifeDeathTest, FailingSetupHookIsFatal) {
  // Passes only if the child dies with a nonzero status and its stderr matches the text, which
  // includes the hook's own message.
  EXPECT_DEATH(run_with_setup([](App&) -> velmo::Result<velmo::Unit> { return velmo::Err{std::string("boom")}; }),
               "Failed to setup app: boom");
}

TEST_F(ShellLifeDeathTest, LastWindowClosedEndsTheProcessWithZero) {
  EXPECT_EXIT(run_with_setup([](App& app) -> velmo::Result<velmo::Unit> {
                // The line goes to stderr because the death test matches its pattern there. It
                // prints 0: the threadsafe style starts the binary afresh for this one test, so no
                // windows of other tests exist.
                std::fprintf(stderr, "setup ran with %zu windows\n", app.windows().size());
                auto built = app.build_window(window_on("short-lived", WindowUrl::app("none.html")));
                if (!built.ok()) return velmo::Err{built.error()};
                // Closed from a worker, through the main-thread channel.
                app.runtime().spawn([handle = built.value()] {
                  // The pause gives the hook time to return and the loop time to run, so the close
                  // arrives at a running application. The lambda owns its copy of the handle.
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                  (void)handle.close();
                });
                return velmo::Unit{};
              }),
              ::testing::ExitedWithCode(0), "setup ran with 0 windows");
}

TEST_F(ShellLifeDeathTest, ExitFromAWorkerEndsTheProcessWithItsCode) {
  EXPECT_EXIT(run_with_setup([](App& app) -> velmo::Result<velmo::Unit> {
                auto built = app.build_window(window_on("stays", WindowUrl::app("none.html")));
                if (!built.ok()) return velmo::Err{built.error()};
                // The window is still open at this point, so the process ends because of exit()
                // and not because the last window went away. The code 3 differs from the 0 of a
                // normal end.
                app.runtime().spawn_blocking([&app] { app.exit(3); });
                return velmo::Unit{};
              }),
              ::testing::ExitedWithCode(3), "");
}

// ---- the harness ----

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer) {
  // One handler serves all three servers, which is how the same page is available from several
  // origins. The two special paths are tested before the map, so a page stored under either name
  // would not be found.
  if (std::string_view(path) == "/redirect") {
    // The query table is null when the address has no query. A redirect without a "to" goes to the
    // root.
    const char* to = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "to")) : nullptr;
    soup_server_message_set_redirect(msg, 302, to != nullptr ? to : "/");
    return;
  }
  if (std::string_view(path) == "/slow.html") {
    // Answered late, so the navigation stays provisional for a while.
    soup_server_message_pause(msg);
    // The message stays paused while the main loop runs on, so the server can answer other
    // requests meanwhile. Unpausing sends the response, and G_SOURCE_REMOVE makes the timer fire
    // once.
    g_timeout_add(
        2000,
        [](gpointer data) -> gboolean {
          auto* late = static_cast<SoupServerMessage*>(data);
          // The static-memory mode makes libsoup use the bytes in place, so they must outlive this
          // callback. The length leaves out the terminating zero.
          static const char body[] = "<!doctype html><p>late";
          soup_server_message_set_status(late, 200, nullptr);
          soup_server_message_set_response(late, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
          soup_server_message_unpause(late);
          return G_SOURCE_REMOVE;
        },
        msg);
    return;
  }
  // The path has to match a key exactly, leading slash included.
  const auto it = harness->served.find(path);
  if (it == harness->served.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  soup_server_message_set_status(msg, 200, nullptr);
  // Copied, because the string belongs to the map and a test may replace it while the response is
  // still being written.
  soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
}

// Takes the request over by value and returns true once it has answered it or put it away for
// later. For an unknown name it returns false, and the page gets the "not found" error.
bool handle_command(InvokeRequest req) {
  const std::string& cmd = req.command();
  if (cmd == "report") {
    std::lock_guard guard(harness->lock);
    harness->reports.push_back(*req.args_object());
    req.resolve(nullptr);
    return true;
  }
  if (cmd == "echo") {
    // A byte vector becomes an array of numbers, so the bytes 9 and 8 are echoed as
    // {"bytes":[9,8]} and can be compared as JSON.
    json echoed = req.has_bytes_payload() ? json{{"bytes", *req.bytes_payload()}} : *req.args_object();
    {
      std::lock_guard guard(harness->lock);
      // Recorded before the answer is sent and as a copy, since resolve() takes the value by move.
      harness->echoes.push_back(echoed);
    }
    req.resolve(std::move(echoed));
    return true;
  }
  if (cmd == "where") {
    auto url = req.current_url();
    CallContext context = CallContext::Local;
    {
      std::lock_guard guard(harness->lock);
      // The admission callback records each call before the handler sees it. The loop keeps the
      // last match, so the answer reflects the newest "where" admission.
      for (const auto& [command, c] : harness->admissions) {
        if (command == "where") context = c;
      }
    }
    req.resolve(json{{"label", req.webview_label()},
                     {"url", url.ok() ? url.value() : url.error()},
                     {"context", context == CallContext::Local ? "local" : "remote"}});
    return true;
  }
  if (cmd == "hold") {
    std::lock_guard guard(harness->lock);
    // Moves the request out of the handler, which keeps it open after the return. Nothing may read
    // cmd from here on, as it can refer into the moved request.
    harness->held.push_back(std::make_shared<InvokeRequest>(std::move(req)));
    return true;
  }
  if (cmd == "answer_later") {
    // Answered from a runtime worker after the handler has returned.
    const int v = req.args_object()->value("v", 0);
    auto& runtime = harness->app->runtime();
    // The closure owns the request, which keeps it alive on the worker until it has been resolved
    // there.
    runtime.spawn([request = std::make_shared<InvokeRequest>(std::move(req)), v] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      request->resolve(json{{"later", v}});
    });
    return true;
  }
  return false;
}

}  // namespace
}  // namespace velmo::shell

// The order matters: the harness must exist before the App whose callbacks use it, the application
// must be registered before windows are built, and the ports must be known before a test composes
// an address. In a threadsafe death test the child runs all of this again.
int main(int argc, char** argv) {
  using namespace velmo::shell;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";

  harness = new Harness();
  ShellOptions options;
  options.identity = {"Velmo-test", "0.0.1", "io.velmo.test"};
  // Keys start with a slash, as in "/calls.html". The bytes are copied, so later changes to the
  // map don't affect a page already handed out. An unknown path answers nothing; the life tests
  // open such a page because its content is irrelevant to them.
  options.assets = [](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
    const auto it = harness->assets.find(std::string(path));
    if (it == harness->assets.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  };
  options.admit = [](const AdmissionQuery& query) -> std::optional<AdmittingEntries> {
    {
      std::lock_guard guard(harness->lock);
      // Recorded before the decision, so refused calls are in the lists too. A local page has no
      // remote address and is noted with an empty one.
      harness->admissions.emplace_back(std::string(query.command), query.origin.context);
      harness->admitted_addresses.emplace_back(std::string(query.command),
                                               query.origin.remote ? query.origin.remote->href() : "");
    }
    if (query.command.find("denied") != std::string_view::npos) return std::nullopt;
    return AdmittingEntries();
  };
  options.commands = handle_command;
  // Four bytes per pixel, 16 * 16 * 4 = 1024 in all; the buffer has to match the width and height
  // given with it.
  options.default_window_icon = IconPixels{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
  auto app = App::create(std::move(options));
  if (!app.ok()) {
    std::fprintf(stderr, "cannot build the app: %s\n", app.error().c_str());
    return 1;
  }
  harness->app = std::move(app.value());
  GError* error = nullptr;
  // Most tests spin the main context themselves and don't call run(). Registering does the part
  // they need: it emits the startup signal in which GTK is set up.
  if (!g_application_register(G_APPLICATION(harness->app->impl().gtk_app), nullptr, &error)) {
    std::fprintf(stderr, "cannot register the application: %s\n", error->message);
    return 1;
  }
  // Keep the application alive while tests open and close windows.
  g_application_hold(G_APPLICATION(harness->app->impl().gtk_app));

  for (auto [server, port] : {std::pair{&harness->server, &harness->port}, std::pair{&harness->other_server, &harness->other_port}}) {
    *server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(*server, nullptr, serve, nullptr, nullptr);
    // Port 0 lets the system choose a free one, so parallel runs don't collide. The port is read
    // back from the server's URI list, which the caller has to free along with its entries.
    if (!soup_server_listen_local(*server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "cannot listen: %s\n", error->message);
      return 1;
    }
    GSList* uris = soup_server_get_uris(*server);
    *port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  // The https server's certificate, made for this run.
  const std::string tls_dir = std::string(g_get_home_dir()) + "/tls";
  // Readable by the owner only, since the private key is stored there without a passphrase.
  g_mkdir_with_parents(tls_dir.c_str(), 0700);
  const std::string cert = tls_dir + "/cert.pem";
  const std::string key = tls_dir + "/key.pem";
  // Without a passphrase the key can be loaded unattended. The paths are quoted for the shell in
  // case the home directory contains spaces.
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
  // From here on a failure doesn't stop the run, unlike with the plain servers above: tls_server
  // just stays null and the https test skips.
  if (std::system(make_cert.c_str()) == 0) {
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    if (certificate != nullptr) {
      harness->tls_server = soup_server_new("tls-certificate", certificate, nullptr);
      // The server holds its own reference through the property, so the one from loading is given
      // back.
      g_object_unref(certificate);
      soup_server_add_handler(harness->tls_server, nullptr, serve, nullptr, nullptr);
      if (soup_server_listen_local(harness->tls_server, 0,
                                   static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                   &error)) {
        GSList* tls_uris = soup_server_get_uris(harness->tls_server);
        harness->tls_port = g_uri_get_port(static_cast<GUri*>(tls_uris->data));
        g_slist_free_full(tls_uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // Only this test process trusts the throwaway certificate.
        webkit_website_data_manager_set_tls_errors_policy(
            webkit_web_context_get_website_data_manager(webkit_web_context_get_default()),
            WEBKIT_TLS_ERRORS_POLICY_IGNORE);
      } else {
        // Also sets the pointer back to null, which is what the https test looks at to decide
        // whether to skip.
        g_clear_object(&harness->tls_server);
      }
    }
    g_clear_error(&error);
  }

  const int status = RUN_ALL_TESTS();
  // _Exit doesn't flush stdio buffers, so without this the end of the test output could be lost
  // when it goes to a file or a pipe.
  std::fflush(stdout);
  // Leave without tearing GTK and WebKit down: the process ends here.
  std::_Exit(status);
}
