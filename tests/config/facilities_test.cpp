// The built-in facilities that need no window: app, path, resources, and the facilities whose
// commands this shell does not provide.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <set>

#include "config/access.h"
#include "config/context.h"
#include "facilities/facilities.h"
#include "facilities/path_ops.h"
#include "facility_call.h"

namespace {

using namespace velmo::shell::facilities;
using velmo::test::call_facility;
using nlohmann::json;

// The fields are filled by position: name, version, identifier. Swapping two would compile, as all
// three are texts, and would show up in the rows of the next test.
velmo::shell::AppIdentity program_identity() { return {"Velmo-trovella", "1.1.0", "io.velmo.desktop.trovella"}; }

TEST(AppFacility, AnswersTheIdentityAndTheShellsVersion) {
  auto app = make_app_plugin(program_identity());
  EXPECT_EQ(app->name(), "app");
  // A null here is a successful answer that carries JSON null, which is different from no answer
  // and from an error. "version" is the app's own number, while "shell_version" is compared with
  // what shell_version() returns.
  const std::pair<const char*, json> rows[] = {
      {"version", "1.1.0"},
      {"name", "Velmo-trovella"},
      {"identifier", "io.velmo.desktop.trovella"},
      {"shell_version", std::string(shell_version())},
      {"bundle_type", nullptr},
      {"supports_multiple_windows", true},
      {"register_listener", nullptr},
      {"remove_listener", nullptr},
  };
  for (const auto& [command, expected] : rows) {
    const auto answer = call_facility(*app, command);
    EXPECT_TRUE(answer.handled) << command;
    // Stops the test on failure, because value() below may be read only after a successful answer.
    ASSERT_TRUE(answer.resolved()) << command << ": " << answer.error();
    EXPECT_EQ(answer.value(), expected) << command;
  }
  EXPECT_TRUE(velmo::config::parse_semantic_version(std::string(shell_version())).ok());
}

TEST(AppFacility, CommandsItDoesNotProvideAreLeftUnanswered) {
  auto app = make_app_plugin(program_identity());
  // Names must match exactly: a trailing space, a capital letter or a "|x" tail is a different
  // command, and so is the empty name.
  for (const char* command : {"app_hide", "app_show", "default_window_icon", "set_app_theme", "", "version ", "Version",
                              "version|x"}) {
    const auto answer = call_facility(*app, command);
    EXPECT_FALSE(answer.handled) << command;
    // A plugin that returns false must also leave the resolver alone, so that the caller can still
    // give the one answer.
    EXPECT_FALSE(answer.answered()) << command;
  }
}

TEST(AppFacility, ListenerCommandsWantAnObject) {
  auto app = make_app_plugin(program_identity());
  // The same command with the default empty object succeeds with null in the identity test; an
  // array is refused before that.
  const auto answer = call_facility(*app, "register_listener", json::array({1, 2}));
  EXPECT_TRUE(answer.handled);
  EXPECT_EQ(answer.error(), "app: the arguments must be an object");
}

// Provided commands answer exactly once; each lies in the default set of its facility.
TEST(Facilities, ProvidedCommandsAreAllAdmittedByTheCapability) {
  const auto context = velmo::config::build_app_context();
  const auto& allowed = context.command_access.access_table->allowed_commands;
  std::set<std::string> plugins;
  for (const auto& entry : provided_commands()) {
    // The name is recorded before the command loop, so a facility with an empty command list still
    // counts in the set checked below.
    plugins.insert(std::string(entry.plugin));
    for (std::string_view command : entry.commands) {
      const std::string key = "plugin:" + std::string(entry.plugin) + "|" + std::string(command);
      // A null result means the key is not in the allowed map, so a command offered by a facility
      // would have no rule to admit it.
      EXPECT_NE(velmo::config::find_access_rules(allowed, key), nullptr) << key;
    }
  }
  EXPECT_EQ(plugins, (std::set<std::string>{"app", "path", "resources", "window", "webview", "image", "menu"}));
  EXPECT_EQ(builtin_plugins().size(), 7u);
}

TEST(PathOps, Normalize) {
  // The rules work on the text alone. In "a/../.." the first ".." cancels "a" and the second has
  // nothing left to cancel, so ".." remains. Under the root there is no parent, so "/../a" becomes
  // "/a". An empty result is written as ".", and three dots are an ordinary name.
  const std::pair<const char*, const char*> rows[] = {
      {"", "."},          {".", "."},           {"/", "/"},          {"//", "/"},
      {"a", "a"},         {"a/", "a"},          {"a//b", "a/b"},     {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},    {"a/..", "."},        {"a/../..", ".."},   {"../a", "../a"},
      {"../../a/..", "../.."}, {"/..", "/"},    {"/../a", "/a"},     {"/a/b/../../..", "/"},
      {"/a/./b//c/", "/a/b/c"}, {"a/...", "a/..."}, {"..a/b", "..a/b"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(path_ops::normalize(in), out) << in;
}

TEST(PathOps, JoinResolveAndIsAbsolute) {
  EXPECT_EQ(path_ops::join({"a", "b", "c.txt"}), "a/b/c.txt");
  // An absolute part throws away everything before it, so "a/" is lost here. Empty parts are
  // skipped, as the next row shows.
  EXPECT_EQ(path_ops::join({"a/", "/etc", "passwd"}), "/etc/passwd");
  EXPECT_EQ(path_ops::join({"a", "", "b"}), "a/b");
  EXPECT_EQ(path_ops::join({}), ".");
  // Joining gives "a/../../b", and normalizing leaves "../b".
  EXPECT_EQ(path_ops::join({"a", "../../b"}), "../b");
  // The first argument is the base directory: "/home/u/x/../y" normalizes to "/home/u/y". An
  // absolute part replaces the base, and climbing above the root stops at "/".
  EXPECT_EQ(path_ops::resolve("/home/u", {"x", "../y"}), "/home/u/y");
  EXPECT_EQ(path_ops::resolve("/home/u", {"/tmp", "z"}), "/tmp/z");
  EXPECT_EQ(path_ops::resolve("/home/u", {"../../../.."}), "/");
  EXPECT_EQ(path_ops::resolve("/", {}), "/");
  EXPECT_TRUE(path_ops::is_absolute("/a"));
  EXPECT_FALSE(path_ops::is_absolute("a/b"));
  EXPECT_FALSE(path_ops::is_absolute(""));
  // A tilde gets no special meaning, so this is a relative path.
  EXPECT_FALSE(path_ops::is_absolute("~/a"));
}

TEST(PathOps, BasenameDirnameExtname) {
  // An empty optional means that the path has no such part. The path facility turns that into an
  // error text.
  struct Row {
    const char* path;
    std::optional<std::string> base, dir, ext;
  };
  // Paths are normalized before they are split: "a/b/../c.md" becomes "a/c.md", with parent "a",
  // and "a/../.." becomes "..", which has no name. The extension is what follows the last dot, so
  // "c.tar.gz" gives "gz". A leading dot (".bashrc") or nothing after the dot ("file.") means no
  // extension.
  const Row rows[] = {
      {"/a/b/c.txt", "c.txt", "/a/b", "txt"},
      {"/a/b/c.tar.gz", "c.tar.gz", "/a/b", "gz"},
      {"a/b/", "b", "a", std::nullopt},
      {"c.txt", "c.txt", ".", "txt"},
      {"/c", "c", "/", std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt, std::nullopt},
      {"a/../..", std::nullopt, std::nullopt, std::nullopt},
      {".bashrc", ".bashrc", ".", std::nullopt},
      {"file.", "file.", ".", std::nullopt},
      {"a/b/../c.md", "c.md", "a", "md"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(path_ops::basename(row.path), row.base) << row.path;
    EXPECT_EQ(path_ops::dirname(row.path), row.dir) << row.path;
    EXPECT_EQ(path_ops::extname(row.path), row.ext) << row.path;
  }
}

TEST(PathFacility, CommandsAndArgumentErrors) {
  auto path = make_path_plugin();
  EXPECT_EQ(call_facility(*path, "join", {{"paths", {"a", "b", "..", "c"}}}).value(), "a/c");
  EXPECT_EQ(call_facility(*path, "normalize", {{"path", "/x//y/./z/.."}}).value(), "/x/y");
  EXPECT_EQ(call_facility(*path, "dirname", {{"path", "/x/y"}}).value(), "/x");
  EXPECT_EQ(call_facility(*path, "extname", {{"path", "/x/y.png"}}).value(), "png");
  EXPECT_EQ(call_facility(*path, "basename", {{"path", "/x/y.png"}}).value(), "y.png");
  EXPECT_EQ(call_facility(*path, "basename", {{"path", "/x/y.png"}, {"ext", ".png"}}).value(), "y");
  // The given ending is cut off when something remains in front of it. Here nothing would remain,
  // so the name stays whole.
  EXPECT_EQ(call_facility(*path, "basename", {{"path", "/x/.png"}, {"ext", ".png"}}).value(), ".png");
  EXPECT_EQ(call_facility(*path, "is_absolute", {{"path", "/x"}}).value(), true);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Without an absolute part, resolve starts from the working directory of the process, so the
  // expected value has to be computed at run time.
  EXPECT_EQ(call_facility(*path, "resolve", {{"paths", {"q"}}}).value(), path_ops::join({cwd, "q"}));

  EXPECT_EQ(call_facility(*path, "extname", {{"path", "/x/y"}}).error(), "path: the path has no extension");
  EXPECT_EQ(call_facility(*path, "dirname", {{"path", "/"}}).error(), "path: the path has no parent");
  // One member of the wrong type fails the whole list, and a missing list gives the same message.
  EXPECT_EQ(call_facility(*path, "join", {{"paths", {"a", 1}}}).error(), "path: `paths` must be a list of texts");
  EXPECT_EQ(call_facility(*path, "join", json::object()).error(), "path: `paths` must be a list of texts");
  EXPECT_EQ(call_facility(*path, "normalize", {{"path", 5}}).error(), "path: `path` must be a text");
  // Arguments that are not an object are answered like a missing `path`.
  EXPECT_EQ(call_facility(*path, "normalize", json::array()).error(), "path: `path` must be a text");

  // "resolve_directory" is among the keys the capability allows, yet the facility does not provide
  // it, so being admitted does not imply being handled.
  for (const char* command : {"resolve_directory", "", "nope"}) {
    const auto answer = call_facility(*path, command, {{"path", "/x"}});
    EXPECT_FALSE(answer.handled) << command;
    EXPECT_FALSE(answer.answered()) << command;
  }
}

TEST(ResourcesFacility, NothingToClose) {
  auto resources = make_resources_plugin();
  EXPECT_EQ(call_facility(*resources, "close", {{"rid", 7}}).error(), "resources: no resource with id 7");
  // The text "7" is not converted to a number; the type is checked before the lookup.
  EXPECT_EQ(call_facility(*resources, "close", {{"rid", "7"}}).error(), "resources: `rid` must be a whole number");
  EXPECT_FALSE(call_facility(*resources, "open").handled);
}

}  // namespace
