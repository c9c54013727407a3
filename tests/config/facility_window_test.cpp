// The window and webview facilities over real GTK windows under Xvfb. One process holds one
// app; the facilities are asked directly, as the bridge would hand them admitted calls.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <shell/app.h>

#include "facilities/facilities.h"
#include "facility_call.h"

namespace {

using namespace velmo::shell;
using velmo::test::call_facility;
using nlohmann::json;

// main() sets this before any test runs. The fixture members dereference it while they are
// constructed.
App* app = nullptr;

void spin_for(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // FALSE means do not block: the inner loop drains the events that are ready and returns. No
    // other loop drives GTK during the tests, so windows make progress just while this function
    // runs. The short sleep keeps the wait from using a full core.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Creates the plugins one after another and drops those with another name. The result is null when
// no factory matches, so callers check it before use.
std::unique_ptr<Plugin> facility(std::string_view name) {
  for (const auto& factory : facilities::builtin_plugins()) {
    auto plugin = factory(*app);
    if (plugin->name() == name) return plugin;
  }
  return nullptr;
}

class WindowFacility : public ::testing::Test {
 protected:
  // Runs once for the whole suite, while the plugin members below are made anew for each test. The
  // two windows and any state a test leaves on them therefore carry over to later tests.
  static void SetUpTestSuite() {
    for (const char* label : {"main", "velmo-skarn-a"}) {
      WindowOptions options;
      options.label = label;
      options.title = std::string("Title of ") + label;
      options.url = WindowUrl::app("index.html");
      options.inner_size = {420, 310};
      options.focused = false;
      ASSERT_TRUE(app->build_window(std::move(options)).ok());
    }
    // Gives GTK time to show the windows; the tests query size and visibility straight away.
    spin_for(1.0);
  }
  // These run in the fixture's constructor, after the windows of the suite exist.
  std::unique_ptr<Plugin> window = facility("window");
  std::unique_ptr<Plugin> webview = facility("webview");
};

TEST_F(WindowFacility, QueriesAnswerWhatTheWindowReports) {
  ASSERT_NE(window, nullptr);
  const WindowHandle handle = *app->window("main");
  // With no `label` argument the call is about the window of the calling web view, here "main".
  const auto size = call_facility(*window, "inner_size", json::object(), app, "main");
  ASSERT_TRUE(size.resolved()) << size.error();
  // The expected size is read from the window and not taken from the requested 420 by 310, so the
  // test holds whatever size the display really gave.
  const Size expected = handle.inner_size().value();
  EXPECT_EQ(size.value(), (json{{"width", expected.width}, {"height", expected.height}}));
  // Keeps the comparison above from passing with two empty sizes.
  EXPECT_GT(expected.width, 0);

  const auto position = call_facility(*window, "outer_position", json::object(), app, "main");
  ASSERT_TRUE(position.resolved()) << position.error();
  EXPECT_TRUE(position.value().contains("x") && position.value().contains("y"));

  EXPECT_EQ(call_facility(*window, "title", json::object(), app, "main").value(), "Title of main");
  EXPECT_EQ(call_facility(*window, "is_visible", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_fullscreen", json::object(), app, "main").value(), false);
  EXPECT_EQ(call_facility(*window, "is_minimized", json::object(), app, "main").value(), false);
  EXPECT_EQ(call_facility(*window, "is_decorated", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_resizable", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_maximizable", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_minimizable", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_enabled", json::object(), app, "main").value(), true);
  EXPECT_EQ(call_facility(*window, "is_always_on_top", json::object(), app, "main").value(), false);
  EXPECT_EQ(call_facility(*window, "scale_factor", json::object(), app, "main").value(), handle.scale_factor().value());
  const auto theme = call_facility(*window, "theme", json::object(), app, "main");
  ASSERT_TRUE(theme.resolved()) << theme.error();
  // The theme depends on the desktop settings, so either value is accepted.
  EXPECT_TRUE(theme.value() == "light" || theme.value() == "dark") << theme.value();
  // These values depend on the display and on focus, so the test requires a successful answer but
  // no particular value.
  for (const char* command : {"is_focused", "is_maximized", "is_closable", "inner_position", "outer_size"}) {
    const auto answer = call_facility(*window, command, json::object(), app, "main");
    EXPECT_TRUE(answer.handled) << command;
    EXPECT_TRUE(answer.resolved()) << command << ": " << answer.error();
  }
}

TEST_F(WindowFacility, LabelArgumentNamesAnotherWindow) {
  // The `label` argument wins over the label of the caller.
  EXPECT_EQ(call_facility(*window, "title", {{"label", "velmo-skarn-a"}}, app, "main").value(), "Title of velmo-skarn-a");
  EXPECT_EQ(call_facility(*window, "title", {{"label", "nope"}}, app, "main").error(), "window not found");
  // A label of the wrong type is an error and does not fall back to the calling window.
  EXPECT_EQ(call_facility(*window, "title", {{"label", 3}}, app, "main").error(), "window: `label` must be a text");
  EXPECT_EQ(call_facility(*window, "title", json::object(), app, "gone").error(), "window not found");
}

TEST_F(WindowFacility, ListsWindowsWebViewsAndMonitors) {
  const auto windows = call_facility(*window, "get_all_windows", json::object(), app, "main");
  ASSERT_TRUE(windows.resolved());
  std::vector<std::string> labels = windows.value().get<std::vector<std::string>>();
  // Sorted first, because the order in which the windows are listed is not part of the check.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "velmo-skarn-a"}));

  const auto views = call_facility(*webview, "get_all_webviews", json::object(), app, "main");
  ASSERT_TRUE(views.resolved());
  ASSERT_EQ(views.value().size(), 2u);
  for (const auto& view : views.value()) EXPECT_EQ(view["label"], view["windowLabel"]);

  const auto monitors = call_facility(*window, "available_monitors", json::object(), app, "main");
  ASSERT_TRUE(monitors.resolved());
  ASSERT_GE(monitors.value().size(), 1u);
  // Ties the test to its display: the X server has to be started with a 1600 by 1000 screen.
  EXPECT_EQ(monitors.value()[0]["size"], (json{{"width", 1600}, {"height", 1000}}));
  EXPECT_TRUE(call_facility(*window, "primary_monitor", json::object(), app, "main").resolved());
  EXPECT_TRUE(call_facility(*window, "current_monitor", json::object(), app, "main").resolved());
  EXPECT_TRUE(call_facility(*window, "monitor_from_point", {{"x", 10}, {"y", 10}}, app, "main").resolved());
  // `x` is a text and `y` is missing; the number in the text is not converted.
  EXPECT_EQ(call_facility(*window, "monitor_from_point", {{"x", "10"}}, app, "main").error(),
            "window: `x` and `y` must be numbers");
  // Asks for any answer, including an error, unlike the monitor queries above.
  EXPECT_TRUE(call_facility(*window, "cursor_position", json::object(), app, "main").answered());
}

TEST_F(WindowFacility, WebViewGeometry) {
  const auto size = call_facility(*webview, "webview_size", json::object(), app, "main");
  ASSERT_TRUE(size.resolved()) << size.error();
  EXPECT_GT(size.value()["width"].get<int>(), 0);
  const auto position = call_facility(*webview, "webview_position", json::object(), app, "main");
  ASSERT_TRUE(position.resolved()) << position.error();
  EXPECT_EQ(position.value(), (json{{"x", 0}, {"y", 0}}));
}

TEST_F(WindowFacility, ToggleMaximizeAnswers) {
  // Aimed at the second window, so the size and state of "main" stay as the other tests expect.
  const auto answer = call_facility(*window, "internal_toggle_maximize", {{"label", "velmo-skarn-a"}}, app, "main");
  EXPECT_TRUE(answer.handled);
  EXPECT_TRUE(answer.resolved()) << answer.error();
  // Lets the window work through the change before the next test starts.
  spin_for(0.3);
}

// Arguments that are no object (a page may send any JSON value) are answered like any others.
TEST_F(WindowFacility, EveryProvidedCommandAnswersOnce) {
  // The object form carries a valid label and both coordinates, so it also suits commands that
  // need a point. The others are an array, a number, a text and null.
  const json argument_forms[] = {{{"label", "velmo-skarn-a"}, {"x", 5}, {"y", 5}}, json::array({"velmo-skarn-a"}),
                                 json(5), json("label"), json(nullptr)};
  for (const auto& entry : facilities::provided_commands()) {
    auto plugin = facility(entry.plugin);
    // Each listed facility must have a factory under the same name, or the calls below would have
    // no plugin.
    ASSERT_NE(plugin, nullptr);
    for (std::string_view command : entry.commands) {
      for (const json& args : argument_forms) {
        const auto answer = call_facility(*plugin, std::string(command), args, app, "main");
        EXPECT_TRUE(answer.handled) << entry.plugin << " " << command << " " << args.dump();
        // Checked right after the handler returns, with no turn of the main loop between, so
        // commands have to answer synchronously. An error counts as an answer here.
        EXPECT_TRUE(answer.answered()) << entry.plugin << " " << command << " " << args.dump();
      }
    }
  }
  spin_for(0.3);
}

TEST_F(WindowFacility, CommandsNotProvidedAreLeftToTheBridge) {
  // Outside what this shell provides, default set or not: unanswered, so the bridge refuses them.
  for (const char* command : {"activity_name", "scene_identifier", "close", "set_title", "", "title|x"}) {
    // "activity_name" and "scene_identifier" are allowed by the capability but not provided, while
    // "close" and "set_title" are outside the window's default set. Both kinds end the same way.
    const auto answer = call_facility(*window, command, json::object(), app, "main");
    EXPECT_FALSE(answer.handled) << command;
    EXPECT_FALSE(answer.answered()) << command;
  }
  // "inner_size" is a window command; the web view facility must not answer for its neighbour.
  for (const char* command : {"internal_toggle_devtools", "inner_size", "print"}) {
    EXPECT_FALSE(call_facility(*webview, command, json::object(), app, "main").handled) << command;
  }
  for (const char* name : {"image", "menu"}) {
    auto plugin = facility(name);
    ASSERT_NE(plugin, nullptr) << name;
    // Both plugins exist and can be created, yet they leave "new" unhandled.
    EXPECT_FALSE(call_facility(*plugin, "new", json::object(), app, "main").handled) << name;
  }
}

}  // namespace

// The test has its own main() because the app must exist before the first fixture is constructed.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ShellOptions options;
  options.identity = {"Velmo-trovella", "1.1.0", "io.velmo.desktop.trovella"};
  // Ignores the requested path and returns the same small page each time, so the windows load
  // without the compiled-in assets.
  options.assets = [](std::string_view) -> std::optional<std::vector<std::uint8_t>> {
    const std::string page = "<!doctype html><html><body>facility test</body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  };
  options.plugins = facilities::builtin_plugins();
  auto built = App::create(std::move(options));
  // Without an app no test could run, so the process ends with a failure status of its own.
  if (!built.ok()) {
    std::fprintf(stderr, "cannot build the app: %s\n", built.error().c_str());
    return 1;
  }
  app = built.value().release();  // lives until the process ends
  const int status = RUN_ALL_TESTS();
  // _Exit() skips static destructors and exit handlers, so the released app and GTK are not torn
  // down. It may also leave buffered output unwritten, so the test report has to be flushed first.
  std::fflush(stdout);
  std::_Exit(status);
}
