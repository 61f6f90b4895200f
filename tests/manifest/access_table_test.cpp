/*
 * Checks which window and which caller may run which command, first on the access table of the
 * real application and then on small tables resolved from hand-written capabilities. Resolving
 * combines the defined capabilities, the names of those in force and the permission manifests into
 * grants for each command. A query is answered from those grants: glob patterns decide on the
 * window label, and the origin of the calling frame decides whether the caller counts as local.
 * The framework tests ask the same kind of table through framework queries, so they also cover the
 * step from an origin to a local or remote caller.
 */
#include "manifest/access_table.hpp"

#include <gtest/gtest.h>

#include "app/app_icon.hpp"
#include "app/command_table.hpp"
#include "app/window_gate.hpp"
#include "manifest/application_context.hpp"
#include "manifest/framework_access.hpp"
#include "manifest/notification_commands.hpp"

namespace quelt::manifest {
namespace {

// The context is built on the first call and kept in a function-local static, so the returned
// reference stays valid for the tests that share it. The lambda uses EXPECT because the ASSERT
// macros return without a value, which does not compile in a function that returns one.
const AccessTable &table() {
  static const ApplicationContext context = [] {
    auto built = build_application_context(app::command_classes(), app::load_default_window_icon());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return std::move(built).value();
  }();
  return context.access;
}

// A caller that counts as the shell's own content: the local flag is set and there is no URL.
const CallerContext kLocal{true, {}};

TEST(AccessTable, HasTheGrantsOfBothCapabilities) {
  const AccessTable &t = table();
  // The 58 entries are the 57 application commands and the one notification command that is
  // granted, kNotificationPermissionQuery. A new command changes this number and the counts in the
  // permission set test.
  EXPECT_EQ(t.allowed.size(), 58u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.own_permissions);
  for (const auto &[command, grants] : t.allowed) {
    // Exactly one grant per command means that the two capabilities never allow the same command.
    // Each grant is for local callers, names no webviews and carries no scope, so the window label
    // alone separates the two groups.
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_TRUE(grants[0].local);
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  const CommandClasses commands = app::command_classes();
  for (auto c : commands.main) EXPECT_TRUE(t.admits(c, "main", "main", kLocal)) << c;
  // The agent commands are asked for twice, because being admitted in their own window does not
  // show that window main is kept out.
  for (auto c : commands.agent) {
    EXPECT_TRUE(t.admits(c, "agent-settings", "agent-settings", kLocal)) << c;
    EXPECT_FALSE(t.admits(c, "main", "main", kLocal)) << c;
  }
}

TEST(AccessTable, Decisions) {
  struct Row {
    std::string_view command;
    const char *window;
    bool local;
    bool admitted;
  };
  // Labels and command names are compared whole and with case: `agent-settings2`, `xmain`, `Main`
  // and `Store_call` all miss. Only the pairing windows have a varying tail, and it may be empty,
  // so `agent-pairing-17` and `agent-pairing-` both pass. Of the three notification commands only
  // the permission query is granted, and only to window main.
  const Row rows[] = {
      {"store_call", "main", true, true},
      {"agent_ui_state", "main", true, false},
      {"store_call", "agent-settings", true, false},
      {"ui_language", "agent-settings", true, false},
      {"agent_ui_state", "agent-pairing-17", true, true},
      {"agent_ui_pairing_decide", "agent-pairing-", true, true},
      {"agent_ui_state", "agent-settings", true, true},
      {"agent_ui_state", "agent-settings2", true, false},
      {"agent_ui_state", "Agent-settings", true, false},
      {"store_call", "Main", true, false},
      {"store_call", "main2", true, false},
      {"store_call", "xmain", true, false},
      {"store_call", "main", false, false},  // remote page in window main
      {"agent_ui_state", "agent-settings", false, false},
      {"store_cal", "main", true, false},  // misspelt
      {"Store_call", "main", true, false},
      {"window.create", "main", true, false},  // a built-in framework operation
      {kNotificationPermissionQuery, "main", true, true},
      {kNotificationPermissionQuery, "agent-settings", true, false},
      {kNotificationNotify, "main", true, false},
      {kNotificationRequestPermission, "main", true, false},
  };
  for (const Row &r : rows) {
    // Only remote rows carry a URL. The remote `store_call` row repeats the command and window of
    // the first row, so its refusal can come only from the caller not being local.
    CallerContext caller{r.local, r.local ? "" : "https://example.org/"};
    EXPECT_EQ(table().admits(r.command, r.window, r.window, caller), r.admitted)
        << r.command << " from " << r.window << (r.local ? " (local)" : " (remote)");
  }
}

// One decision of (window class, origin) serves the access table and the window gate: the table
// counts a caller as the shell's own content when its origin is that of either window class,
// whichever window calls; the gate wants the origin of the command's class.
TEST(OwnPageClass, DecidesTheAccessTableAndTheWindowGate) {
  using C = WindowClass;
  struct Row {
    const char *origin;
    // The class whose page has this origin, or nullopt when neither window class owns it. The
    // expectations for both the table and the gate are derived from this one value.
    std::optional<WindowClass> own;
  };
  const Row rows[] = {
      {"http://quelt.localhost", C::Main},
      {"http://queltagent.localhost", C::Agent},
      // Hosts a scheme serves but no window class owns: a scheme's bare host, a sub-host, a
      // hosted app and the relay host.
      {"http://queltapp.localhost", std::nullopt},
      {"http://evil.quelt.localhost", std::nullopt},
      {"http://app-ab12-x.queltapp.localhost", std::nullopt},
      {"http://quelt-relay.queltapp.localhost", std::nullopt},
      // Other schemes, ports and spellings, and what is no serialised origin.
      {"https://quelt.localhost", std::nullopt},
      {"http://quelt.localhost:8080", std::nullopt},
      {"http://quelt.localhost:80", std::nullopt},
      {"http://QUELT.localhost", std::nullopt},
      {"http://quelt.localhost/", std::nullopt},
      {"http://quelt.localhost/index.html", std::nullopt},
      {"http://queltagent.localhost.", std::nullopt},
      {"https://example.org", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  auto context = std::make_shared<const ApplicationContext>(
      build_application_context(app::command_classes(), app::load_default_window_icon()).value());
  // The check is taken out of a temporary framework context and used after that temporary is gone,
  // so it has to work without it.
  const framework::AccessCheck check = framework_context(context).access;
  const std::pair<const char *, const char *> callers[] = {{"store_call", "main"},
                                                           {"agent_ui_state", "agent-settings"}};
  for (const Row &r : rows) {
    EXPECT_EQ(own_page_class(r.origin), r.own) << r.origin;
    for (auto [command, window] : callers) {
      framework::AccessQuery q{command, window, window, r.origin};
      EXPECT_EQ(check(q), r.own.has_value()) << command << " from " << window << " at " << r.origin;
    }
    // The gate takes two optional origins. This call fills the first and leaves the second empty,
    // and the next call does the reverse, so either one must be enough to decide when it comes
    // alone.
    EXPECT_EQ(app::ipc_origin_allowed({"store_call", "main", r.origin, std::nullopt}),
              r.own == C::Main)
        << r.origin;
    EXPECT_EQ(app::ipc_origin_allowed({"agent_ui_state", "agent-settings", std::nullopt, r.origin}),
              r.own == C::Agent)
        << r.origin;
  }
}

TEST(AccessTable, CapabilitiesNotInForceGrantNothingAndBadInputFails) {
  PermissionManifests manifests;
  manifests.emplace(std::string(kAppManifestName), build_permission_set(app::command_classes()));
  std::vector<Capability> defined = defined_capabilities(app::command_classes());
  // The members are, in order, the name, the window patterns, an empty list, the local flag, the
  // remote URL patterns and the permission names. This capability would give `store_call` to any
  // window, but being defined is not enough: it takes effect only when its name is in the list
  // passed to resolve_access_table.
  defined.push_back({"extra", {"*"}, {}, true, {}, {"allow-store-call"}});

  auto only_main = resolve_access_table(defined, {"main"}, manifests);
  ASSERT_FALSE(only_main.ok());  // `main` names the notification permission: no such manifest
  EXPECT_NE(only_main.error().find("notification:"), std::string::npos);

  // Added only now, because the resolution above has to run while the notification manifest is
  // still absent.
  manifests.emplace("notification", notification_plugin_permissions());
  auto t = resolve_access_table(defined, {"main", "agent-ui"}, manifests);
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->admits("store_call", "other", "other", kLocal));
  // The query is the same as the one refused just before. Only the extra name in the list of
  // capabilities in force turns the answer round.
  auto with_extra = resolve_access_table(defined, {"main", "agent-ui", "extra"}, manifests);
  ASSERT_TRUE(with_extra.ok());
  EXPECT_TRUE(with_extra->admits("store_call", "other", "other", kLocal));

  EXPECT_FALSE(resolve_access_table(defined, {"nope"}, manifests).ok());
  // The capability asks for no permissions, so what remains to fail is its window pattern with the
  // unclosed bracket. The pattern is thus checked while resolving, not at the first query.
  defined.push_back({"broken", {"agent-[x"}, {}, true, {}, {}});
  EXPECT_FALSE(resolve_access_table(defined, {"broken"}, manifests).ok());
  // A permission without a prefix is looked up in the application's manifest, which has no
  // `allow-nothing`. An unknown name fails the whole resolution instead of being dropped.
  defined.push_back({"unknown-perm", {"main"}, {}, true, {}, {"allow-nothing"}});
  EXPECT_FALSE(resolve_access_table(defined, {"unknown-perm"}, manifests).ok());
}

TEST(AccessTable, DenialOverridesAndRemoteGrantsMatchOnlyRemoteUrls) {
  PermissionManifests manifests;
  manifests.emplace(std::string(kAppManifestName), build_permission_set(app::command_classes()));
  // The first two capabilities meet on window main: `a` allows `shell_log` and `d` denies it, and
  // the denial wins. `store_call` from the same capability stays admitted, so a denial removes
  // only the command it names. The third has its local flag off and grants by URL pattern alone.
  std::vector<Capability> defined = {
      {"a", {"main"}, {}, true, {}, {"allow-store-call", "allow-shell-log"}},
      {"d", {"main"}, {}, true, {}, {"deny-shell-log"}},
      {"r", {"w"}, {}, false, {"https://remote.test/*"}, {"allow-net-read"}},
  };
  auto t = resolve_access_table(defined, {"a", "d", "r"}, manifests);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_TRUE(t->admits("store_call", "main", "main", kLocal));
  EXPECT_FALSE(t->admits("shell_log", "main", "main", kLocal));
  EXPECT_TRUE(t->admits("net_read", "w", "w", {false, "https://remote.test/page"}));
  EXPECT_FALSE(t->admits("net_read", "w", "w", {false, "https://other.test/page"}));
  // The window and command match the grant here, but a local caller does not get what was granted
  // to remote URLs only.
  EXPECT_FALSE(t->admits("net_read", "w", "w", kLocal));
}

TEST(LabelPattern, Globs) {
  struct Row {
    const char *pattern;
    const char *label;
    bool match;
  };
  // A pattern has to cover the whole label. A star takes any run of characters, an empty one and
  // one with a slash included, while a question mark needs exactly one character. In `a*b*c`
  // against `aXXbYYc` the stars take `XX` and `YY`; without the final `c` nothing is left for the
  // last letter and the match fails. A backslash makes the next character literal.
  const Row rows[] = {
      {"main", "main", true},
      {"main", "main ", false},
      {"main", "", false},
      {"agent-pairing-*", "agent-pairing-", true},
      {"agent-pairing-*", "agent-pairing-a/b", true},
      {"agent-pairing-*", "agent-pairing", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"w?", "w1", true},
      {"w?", "w", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
  };
  for (const Row &r : rows) {
    auto p = LabelPattern::compile(r.pattern);
    ASSERT_TRUE(p.ok()) << r.pattern;
    EXPECT_EQ(p->matches(r.label), r.match) << r.pattern << " ~ " << r.label;
  }
  // These three do not compile at all: an unclosed bracket, a backslash with nothing after it and
  // a range that runs backwards.
  EXPECT_FALSE(LabelPattern::compile("a[b").ok());
  EXPECT_FALSE(LabelPattern::compile("a\\").ok());
  EXPECT_FALSE(LabelPattern::compile("[z-a]").ok());
}

}  // namespace
}  // namespace quelt::manifest

namespace quelt::manifest {
namespace {

TEST(FrameworkAccess, FrameOriginDecidesLocalContent) {
  auto context = std::make_shared<const ApplicationContext>(
      build_application_context(app::command_classes(), app::load_default_window_icon()).value());
  framework::ApplicationContext fw = framework_context(context);
  EXPECT_EQ(fw.identifier, "com.wextaldb.quelt.desktop");
  struct Row {
    const char *command;
    const char *window;
    const char *frame_origin;
    bool admitted;
  };
  // Window and origin must both fit. The `app-x` row has the right window but an origin that is
  // not the shell's, and `store_call` from `agent-settings` has a local origin but a window
  // without that grant.
  const Row rows[] = {
      {"store_call", "main", "http://quelt.localhost", true},
      // A hosted app's frame in window main: the framework serves it, but it is not the
      // shell's own page.
      {"store_call", "main", "http://app-x.queltapp.localhost", false},
      {"agent_ui_state", "agent-settings", "http://queltagent.localhost", true},
      {"store_call", "agent-settings", "http://queltagent.localhost", false},
      {"store_call", "main", "https://example.org", false},
      {"store_call", "main", "", false},  // no frame origin: not the shell's own content
  };
  for (const Row &r : rows) {
    framework::AccessQuery q{r.command, r.window, r.window, r.frame_origin};
    EXPECT_EQ(fw.access(q), r.admitted) << r.command << " " << r.window << " " << r.frame_origin;
  }
}

// A remote caller's URL is its frame's origin: a remote grant matches by that, never local
// content.
TEST(FrameworkAccess, RemoteCallerIsItsFramesOrigin) {
  PermissionManifests manifests;
  manifests.emplace(std::string(kAppManifestName), build_permission_set(app::command_classes()));
  std::vector<Capability> defined = {
      {"r", {"w"}, {}, false, {"https://remote.test*"}, {"allow-net-read"}}};
  auto t = resolve_access_table(defined, {"r"}, manifests);
  ASSERT_TRUE(t.ok()) << t.error();
  struct Row {
    const char *frame_origin;
    bool admitted;
  } rows[] = {
      {"https://remote.test", true},
      {"https://remote.test:8443", true},
      {"https://other.test", false},
      {"http://quelt.localhost", false},
      {"null", false},
  };
  for (const Row &r : rows)
    EXPECT_EQ(access_admits(*t, {"net_read", "w", "w", r.frame_origin}), r.admitted)
        << r.frame_origin;
}

}  // namespace
}  // namespace quelt::manifest
