/*
 * Builds the application context from the real command classes and checks the fixed values in its
 * manifest, package details, icon and assets. The icon is handed in as a result that may hold an
 * error, and the build then goes on without an icon and logs a warning. The remaining tests need
 * no context: one unpacks the updater's public key down to its raw bytes, the other parses and
 * orders version numbers.
 */
#include "manifest/app_manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/app_icon.hpp"
#include "app/command_table.hpp"
#include "base/log_setup.hpp"
#include "manifest/application_context.hpp"

namespace quelt::manifest {
namespace {

TEST(AppManifest, FixedValues) {
  // The capture has to exist before the context is built, because the check near the end searches
  // it for a warning that the build itself would log.
  log::LogCapture capture;
  auto context = build_application_context(app::command_classes(), app::load_default_window_icon());
  ASSERT_TRUE(context.ok()) << context.error();
  const AppManifest &m = context->manifest;
  EXPECT_EQ(m.identifier, "com.wextaldb.quelt.desktop");
  EXPECT_EQ(m.identifier.size(), 26u);
  EXPECT_EQ(m.product_name, "Quelt");
  EXPECT_EQ(m.version, "0.1.29");
  EXPECT_TRUE(m.windows.empty());
  EXPECT_FALSE(m.global_api_object);
  // These are the names of the capabilities in force. Comparing vectors fixes their order as well
  // as their presence.
  EXPECT_EQ(m.security.capabilities, (std::vector<std::string>{"main", "agent-ui"}));
  EXPECT_FALSE(m.security.content_security_policy);
  EXPECT_FALSE(m.security.asset_protocol);
  EXPECT_EQ(m.bundle.external_binaries, (std::vector<std::string>{"binaries/quelt-mcp"}));
  EXPECT_EQ(m.plugins.size(), 1u);
  const auto &updater = m.plugins.at("updater");
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
  const std::string endpoint = updater.at("endpoints").at(0);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find("/desktop/beta/latest.json"), std::string::npos);

  const PackageDetails &p = context->package;
  EXPECT_EQ(p.name, "Quelt");
  // The numbers are the parts of the manifest's version string, `0.1.29`, so a version change has
  // to be made in both groups of expectations.
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 29u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_EQ(p.package_name, "quelt-desktop");

  // The built-in icon at the large-icon size, without a warning.
  ASSERT_TRUE(context->default_window_icon.has_value());
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  // Four bytes for each of the 32 by 32 pixels, 4096 in all.
  EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);
  const std::string warning =
      "failed to load the default window icon from the application icon resource: ";
  EXPECT_EQ(capture.text().find(warning), std::string::npos) << capture.text();
  EXPECT_EQ(context->assets.find("/index.html"), nullptr);
  EXPECT_TRUE(context->assets.global_csp_hashes.empty());
}

TEST(AppManifest, AnIconThatDoesNotLoadIsLeftOutWithAWarning) {
  log::LogCapture capture;
  // The error takes the place of the icon. The build must still succeed, and the error's own text
  // must follow the fixed start of the warning.
  auto context = build_application_context(app::command_classes(),
                                           make_error("not a PNG image: bad signature"));
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_FALSE(context->default_window_icon.has_value());
  const std::string warning =
      "failed to load the default window icon from the application icon resource: "
      "not a PNG image: bad signature";
  const std::string logged = capture.text();
  EXPECT_NE(logged.find(warning), std::string::npos) << logged;
  EXPECT_EQ(logged.find(warning), logged.rfind(warning));  // once
}

TEST(AppManifest, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string key(kUpdaterPublicKey);
  // Base64 turns four characters into three bytes, so 152 characters without padding give 114
  // bytes. Those are two lines of 56 characters, each with its newline, at positions 56 and 113.
  ASSERT_EQ(key.size(), 152u);
  std::vector<unsigned char> file(114);
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), key.data(), key.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, 114u);
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(text[56], '\n');
  EXPECT_EQ(text[113], '\n');
  std::vector<unsigned char> raw(42);
  // The second line starts after the first newline, at 57. Its 56 characters are base64 again and
  // give the 42 raw bytes, which begin with the two letters checked below.
  const std::string line = text.substr(57, 56);
  ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(SemanticVersion, ParseAndPrecedence) {
  struct Row {
    const char *a;
    const char *b;
    int order;  // sign of compare(a, b)
  };
  // Numeric parts compare as numbers: 29 is above 3 and `beta.2` is below `beta.11`, where text
  // order would say the opposite. A pre-release comes before its release, a shorter list of
  // identifiers before a longer one that it begins, and a number before a word. Build metadata
  // does not count, so the last pair is equal.
  const Row rows[] = {
      {"0.1.29", "0.1.3", 1},
      {"0.1.29", "0.1.30", -1},
      {"0.1.29", "0.2.0", -1},
      {"0.1.29", "0.1.29", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
  };
  for (const Row &r : rows) {
    auto a = SemanticVersion::parse(r.a);
    auto b = SemanticVersion::parse(r.b);
    ASSERT_TRUE(a.ok() && b.ok()) << r.a << " " << r.b;
    auto c = compare(*a, *b);
    EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), r.order) << r.a << " vs " << r.b;
  }
  // Missing or surplus parts, leading zeros, empty identifiers and a `v` prefix are refused. The
  // last text has a part too large for 64 bits, which must fail rather than wrap round.
  for (const char *bad : {"", "0.1", "0.1.29.0", "01.1.2", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "v1.2.3", "1.2.3-a..b", "99999999999999999999.0.0"})
    EXPECT_FALSE(SemanticVersion::parse(bad).ok()) << bad;
  // Build metadata is ignored in comparisons but kept by the parser, so the text comes back whole.
  EXPECT_EQ(SemanticVersion::parse("1.2.3-rc.1+b5")->to_string(), "1.2.3-rc.1+b5");
}

}  // namespace
}  // namespace quelt::manifest
