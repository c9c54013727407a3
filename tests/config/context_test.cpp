/*
 * Builds the whole application context and checks that its parts agree: identity, page, window
 * icon and command access. One test passes the asset table in and the other relies on the default
 * argument. The second test follows a single command into the access table, to show that its
 * remote rules come from the platform constants and that the start address is really admitted.
 */
#include <gtest/gtest.h>

#include "config/context.h"
#include "velmo/platform.h"

namespace {

using namespace velmo::config;

TEST(AppContext, BuiltFromCompiledInData) {
  const AppContext context = build_app_context(compiled_asset_table());
  EXPECT_EQ(context.app_config.product_name, "Velmo-trovella");
  EXPECT_EQ(context.package_info.name, "Velmo-trovella");
  EXPECT_EQ(to_string(context.package_info.version), "1.1.0");
  EXPECT_EQ(context.script_isolation, ScriptIsolation::Plain);

  ASSERT_NE(context.assets, nullptr);
  const auto page = get_embedded_asset(*context.assets, "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(iter_embedded_assets(*context.assets).size(), 1u);

  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  // The window icon is set while the separate app icon stays empty.
  EXPECT_FALSE(context.app_icon.has_value());

  // Eleven is the app's own manifest, the umbrella "core" and its nine "core:" members.
  EXPECT_EQ(context.command_access.permission_manifests.size(), 11u);
  const auto& table = context.command_access.access_table;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->allowed_commands.size(), 112u);
  EXPECT_TRUE(table->denied_commands.empty());
  EXPECT_TRUE(table->has_app_manifest);
}

TEST(AppContext, OriginEntriesComeFromTheBuildSettings) {
  const AppContext context = build_app_context();
  const auto* rules = find_access_rules(context.command_access.access_table->allowed_commands, "plugin:app|version");
  ASSERT_NE(rules, nullptr);
  // The order of the rules counts, since they are read by index below: the platform origin, the
  // second host, then the wildcard for subdomains. The size is asserted first so that index 3
  // exists.
  ASSERT_EQ(rules->size(), 4u);
  EXPECT_EQ((*rules)[1].context.remote->source, velmo::PLATFORM_ORIGIN);
  EXPECT_EQ((*rules)[2].context.remote->source, "https://" + std::string(velmo::PLATFORM_SECOND_HOST));
  EXPECT_EQ((*rules)[3].context.remote->source, "https://*." + std::string(velmo::PLATFORM_DOMAIN));

  // The start address's page in the main window is admitted.
  const auto panel = weburl::parse(velmo::PANEL_ADDRESS);
  ASSERT_TRUE(panel.ok());
  // admit() takes the address by pointer, so `panel` has to stay alive for the call and must have
  // parsed.
  const auto admitted = admit(*context.command_access.access_table, "plugin:app|version", false, &panel.value(), "main", "main");
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->front().context.remote->source, velmo::PLATFORM_ORIGIN);
}

}  // namespace
