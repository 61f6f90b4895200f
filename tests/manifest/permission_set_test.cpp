/*
 * Checks the permission set that is generated from the application's command classes. Each command
 * yields two permissions, one that allows it and one that denies it, and their identifiers are
 * derived from the command's name. The tests cover the contents of each entry, the lookup by
 * identifier and the order in which the set is iterated.
 */
#include "manifest/permission_set.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/command_table.hpp"

namespace quelt::manifest {
namespace {

TEST(PermissionSet, HoldsAllowAndDenyForEveryCommandAndNothingElse) {
  const PermissionSet set = build_permission_set(app::command_classes());
  // Two permissions for each of the 57 commands.
  ASSERT_EQ(set.permissions.size(), 114u);
  const CommandClasses classes = app::command_classes();
  std::set<std::string> commands(classes.main.begin(), classes.main.end());
  commands.insert(classes.agent.begin(), classes.agent.end());
  EXPECT_EQ(commands.size(), 57u);
  for (const auto &[id, p] : set.permissions) {
    EXPECT_EQ(id, p.identifier);
    const bool allow = id.rfind("allow-", 0) == 0;
    ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
    // The prefix of the identifier decides which list must hold the command. The other list has to
    // be empty, so no permission both allows and denies.
    const auto &list = allow ? p.allowed_commands : p.denied_commands;
    const auto &other = allow ? p.denied_commands : p.allowed_commands;
    ASSERT_EQ(list.size(), 1u) << id;
    EXPECT_TRUE(other.empty()) << id;
    EXPECT_TRUE(commands.count(list[0])) << id;
    // The prefix is cut off, six characters for `allow-` and five for `deny-`. What is left of
    // `allow-store-call` must be the key made from `store_call`.
    EXPECT_EQ(id.substr(allow ? 6 : 5), permission_key(list[0]));
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << id;
  }
}

TEST(PermissionSet, IdentifiersAndLookups) {
  const PermissionSet set = build_permission_set(app::command_classes());
  struct Row {
    const char *id;
    const char *allows;
    const char *denies;
  };
  const Row rows[] = {
      {"allow-store-call", "store_call", nullptr},
      {"deny-store-call", nullptr, "store_call"},
      {"allow-agent-ui-pairing-decide", "agent_ui_pairing_decide", nullptr},
      {"deny-agent-ui-open-client-link", nullptr, "agent_ui_open_client_link"},
      {"allow-iroh-call", "iroh_call", nullptr},
      {"deny-net-fetch", nullptr, "net_fetch"},
      {"allow-net-read", "net_read", nullptr},
      {"allow-print-pdf", "print_pdf", nullptr},
      {"deny-shell-log", nullptr, "shell_log"},
  };
  // A null in a row means that the list on that side must be empty.
  for (const Row &r : rows) {
    const Permission *p = set.find(r.id);
    ASSERT_NE(p, nullptr) << r.id;
    EXPECT_EQ(p->allowed_commands,
              r.allows ? std::vector<std::string>{r.allows} : std::vector<std::string>{});
    EXPECT_EQ(p->denied_commands,
              r.denies ? std::vector<std::string>{r.denies} : std::vector<std::string>{});
  }
  // Lookup takes the identifier exactly as generated; the command's own spelling with an
  // underscore does not find it.
  EXPECT_EQ(set.find("allow-store_call"), nullptr);
  EXPECT_EQ(set.find("allow-nothing"), nullptr);
  EXPECT_FALSE(set.default_set().has_value());
  EXPECT_FALSE(set.named_set("default").has_value());
}

TEST(PermissionSet, ByteOrderOfIdentifiers) {
  const PermissionSet set = build_permission_set(app::command_classes());
  std::vector<std::string> ids;
  for (const auto &[id, p] : set.permissions) ids.push_back(id);
  auto pos = [&](const char *id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // The names part after `tile`, where a hyphen meets an `s`. The hyphen has the lower byte value,
  // so the shorter word comes first.
  EXPECT_LT(pos("allow-web-tile-nav"), pos("allow-web-tiles-layout"));
  EXPECT_LT(pos("allow-agent-tools-changed"), pos("allow-agent-ui-add-to-client"));
  EXPECT_LT(pos("allow-agent-ui-state"), pos("allow-app-files-call"));
  EXPECT_EQ(ids.front(), "allow-agent-banner-ready");
  // The 57 allow entries fill positions 0 to 56 and the deny entries follow, since `a` sorts
  // before `d`.
  EXPECT_EQ(ids[56], "allow-web-updates-info");
  EXPECT_EQ(ids[57], "deny-agent-banner-ready");
}

}  // namespace
}  // namespace quelt::manifest
