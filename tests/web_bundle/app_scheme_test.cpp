/*
 * Drives the handler that answers the app's own URLs, using real files in a temporary folder. A
 * request goes to serve_app_request with a web root, which is either a build folder or a notice
 * that an update is required, and the returned status, headers and body are compared. The build
 * cases cover path clean-up, content types, page routes, refusals, symbolic links and special
 * files. The notice is also rendered directly to check escaping and languages. The last test goes
 * through serve_main_request, which additionally records in ActiveWeb that a document was served.
 */
#include "web_bundle/app_scheme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/web_bundle/temp_dir.hpp"
#include "web_bundle/needs_update_page.hpp"

namespace quelt::web_bundle {
namespace {

using testing::TempDir;
using testing::write_text;

// Lies outside the language indexes 0 to 7, so the update page gets an empty language code.
constexpr std::uint8_t kNoLanguage = 255;

// A build folder with "outside.txt" right beside it. If a path or link gets out of the build, the
// body shows "SECRET" instead of the expected text.
struct Served {
  TempDir dir;
  WebRoot root;
  Served() {
    write_text(dir / "build/index.html", "INDEX");
    write_text(dir / "build/assets/app.js", "JS");
    write_text(dir / "build/LOGO.SVG", "<svg/>");
    // Differs from the refused "/sw.js" in case alone and must still be served, so that refusal
    // has to match case exactly.
    write_text(dir / "build/SW.js", "not a worker");
    write_text(dir / "build/docs/index.html", "DOCS");
    write_text(dir / "build/a b.txt", "SPACE");
    write_text(dir / "outside.txt", "SECRET");
    root = WebBuild{"1", dir / "build", "index.html", 1, 1, true};
  }
  ContentResponse get(const std::string &path, const std::string &method = "GET") const {
    // The path is appended unchanged, so an empty one gives a URL that ends at the host.
    return serve_app_request(root, {method, "http://quelt.localhost" + path}, kNoLanguage);
  }
};

TEST(AppScheme, ServesFilesWithTypesAndCaching) {
  Served s;
  // A folder such as "/docs" answers with its own index, and a path without extension that matches
  // nothing, such as "/settings/profile", with the application's. Query and fragment are dropped,
  // and doubled slashes and backslashes count as single slashes.
  struct Case {
    const char *path;
    const char *body;
    const char *type;
  } cases[] = {
      {"/", "INDEX", "text/html; charset=utf-8"},
      {"", "INDEX", "text/html; charset=utf-8"},
      {"/./index.html", "INDEX", "text/html; charset=utf-8"},
      {"/assets/app.js?v=3#x", "JS", "text/javascript; charset=utf-8"},
      {"/LOGO.SVG", "<svg/>", "image/svg+xml"},
      {"/SW.js", "not a worker", "text/javascript; charset=utf-8"},
      {"/docs", "DOCS", "text/html; charset=utf-8"},
      {"/settings/profile", "INDEX", "text/html; charset=utf-8"},
      {"/a%20b.txt", "SPACE", "text/plain"},
      {"//assets//app.js", "JS", "text/javascript; charset=utf-8"},
      {"/assets\\app.js", "JS", "text/javascript; charset=utf-8"},
  };
  for (const auto &c : cases) {
    auto r = s.get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body_text(), c.body) << c.path;
    ASSERT_TRUE(r.header("Content-Type")) << c.path;
    EXPECT_EQ(*r.header("Content-Type"), c.type) << c.path;
    ASSERT_TRUE(r.header("Cache-Control")) << c.path;
    EXPECT_EQ(*r.header("Cache-Control"), "no-cache");
  }
  // HEAD keeps the status and type of the GET answer but has no body.
  auto head = s.get("/assets/app.js", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(*head.header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(AppScheme, RefusalsAndErrors) {
  Served s;
  // Percent escapes are decoded before the path is judged, so "/%2e%2e/" counts as "/../". A ".."
  // is refused even where it would end inside the build, as in "/a/../index.html". A null `text`
  // means that just the status is checked.
  struct Case {
    std::string url;
    std::string method;
    int status;
    const char *text;
  } cases[] = {
      {"http://evil.localhost/", "GET", 404, "unknown host"},
      {"http://quelt.localhost.evil/", "GET", 404, "unknown host"},
      {"/index.html", "GET", 200, nullptr},
      {"http://localhost:8080/index.html", "GET", 200, nullptr},
      {"/index.html", "POST", 405, "method not allowed"},
      {"/sw.js?x=1", "GET", 404, "service workers are disabled in the desktop app"},
      {"/hosted-apps-sw.js", "GET", 404, "service workers are disabled in the desktop app"},
      {"/a/../index.html", "GET", 403, "forbidden"},
      {"/%2e%2e/outside.txt", "GET", 403, "forbidden"},
      {"/..%2Foutside.txt", "GET", 403, "forbidden"},
      {"/..%5Coutside.txt", "GET", 403, "forbidden"},
      {"/C:/x", "GET", 403, "forbidden"},
      {"/x/a:b.js", "GET", 403, "forbidden"},
      {"/\\outside.txt", "GET", 403, "forbidden"},
      {"/%5Coutside.txt", "GET", 403, "forbidden"},
      {"/index.html%00.js", "GET", 403, "forbidden"},
      {"/%FF.js", "GET", 403, "forbidden"},
      {"/missing.js", "GET", 404, "not found"},
      {"/missing.js", "HEAD", 404, "not found"},
  };
  for (const auto &c : cases) {
    // Entries that start with "http" bring a host of their own; the rest are paths on the app's
    // host.
    std::string url = c.url.starts_with("http") ? c.url : "http://quelt.localhost" + c.url;
    auto r = serve_app_request(s.root, {c.method, url}, kNoLanguage);
    EXPECT_EQ(r.status, c.status) << url;
    if (!c.text) continue;
    // This holds for the HEAD row too: an error answer keeps its text.
    EXPECT_EQ(r.body_text(), c.text) << url;
    // Content-Type is the one header of a refusal, so it carries no Cache-Control.
    EXPECT_EQ(r.headers.size(), 1u) << url;
    EXPECT_EQ(*r.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(AppScheme, LinksInsideTheBuildAreNeverFollowed) {
  Served s;
  namespace fs = std::filesystem;
  const fs::path build = s.dir / "build";
  // A relative target is resolved from the link's own folder: "../outside.txt" in the build is the
  // file beside it, and "deep" needs one more "..". Each target exists, so a 404 cannot come from
  // a dangling link.
  fs::create_symlink("../outside.txt", build / "leak.txt");
  // Points at the build's parent, so a path through it could leave the build or come back into it.
  fs::create_symlink(s.dir.path(), build / "linked");
  fs::create_symlink("../outside.txt", build / "route");
  fs::create_symlink("assets/app.js", build / "alias.js");
  fs::create_directories(build / "deep");
  fs::create_symlink("../../outside.txt", build / "deep" / "x.txt");
  struct Case {
    const char *path;
    int status;
    const char *body;
  } cases[] = {
      {"/leak.txt", 404, "not found"},
      {"/linked/outside.txt", 404, "not found"},
      {"/linked/build/index.html", 404, "not found"},
      {"/deep/x.txt", 404, "not found"},
      {"/alias.js", 404, "not found"},  // even a link that stays inside
      {"/route", 200, "INDEX"},         // a page route: the application's index instead
      {"/linked", 200, "INDEX"},
  };
  for (const auto &c : cases) {
    auto r = s.get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body_text(), c.body) << c.path;
  }

  // An index that is a link is not served either.
  fs::remove(build / "index.html");
  fs::create_symlink("../outside.txt", build / "index.html");
  // Asked for directly, a linked index is a file that was not found. For a page route the index is
  // the last resort, so its absence is reported as a read error.
  EXPECT_EQ(s.get("/").body_text(), "not found");
  EXPECT_EQ(s.get("/index.html").body_text(), "not found");
  EXPECT_EQ(s.get("/some/route").body_text(), "read error");

  // Links above the build folder are the installation's own and are followed.
  TempDir other;
  write_text(other / "real/index.html", "REAL");
  // Here the build folder itself is reached through a link, as when "current" points at the
  // installed version.
  fs::create_symlink(other / "real", other / "current");
  WebRoot root = WebBuild{"1", other / "current", "index.html", 1, 1, true};
  EXPECT_EQ(serve_app_request(root, {"GET", "http://quelt.localhost/"}, kNoLanguage).body_text(),
            "REAL");
}

TEST(AppScheme, OnlyRegularFilesAreServed) {
  Served s;
  // The .js extension matters: a missing name without one would be taken for a page route and
  // answered with the index and 200.
  ASSERT_EQ(::mkfifo((s.dir / "build/pipe.js").c_str(), 0600), 0);
  auto r = s.get("/pipe.js");  // must not wait for a writer
  EXPECT_EQ(r.status, 404);
}

TEST(AppScheme, MissingIndexIsAReadError) {
  TempDir dir;
  // The build folder exists and has a file, so the missing index is the sole cause of the error.
  write_text(dir / "b/app.js", "x");
  WebRoot root = WebBuild{"1", dir / "b", "index.html", 1, 1, true};
  auto r = serve_app_request(root, {"GET", "http://quelt.localhost/route"}, kNoLanguage);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body_text(), "read error");
}

TEST(NeedsUpdatePage, ServedForPagesOnly) {
  // No build is available in this state; the 7 must show up in the page as "(build 7)".
  WebRoot root = UpdateRequired{7, std::nullopt};
  for (const char *page : {"/", "/index.html", "/some/route", "/a.html?x"}) {
    auto r =
        serve_app_request(root, {"GET", std::string("http://quelt.localhost") + page}, kNoLanguage);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_EQ(*r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(*r.header("Cache-Control"), "no-cache");
    EXPECT_NE(r.body_text().find("(build 7)"), std::string::npos);
  }
  auto head = serve_app_request(root, {"HEAD", "http://quelt.localhost/"}, kNoLanguage);
  // Unlike a file from a build, the update page keeps its body on HEAD.
  EXPECT_FALSE(head.body.empty());
  // "/INDEX.HTML" is here because the .html test is case-sensitive: in capitals it does not count
  // as a page.
  for (const char *other : {"/assets/app.js", "/INDEX.HTML", "/logo.svg"}) {
    auto r = serve_app_request(root, {"GET", std::string("http://quelt.localhost") + other},
                               kNoLanguage);
    EXPECT_EQ(r.status, 404) << other;
    EXPECT_EQ(r.body_text(), "not found");
  }
}

TEST(NeedsUpdatePage, ErrorAndLanguageSubstitution) {
  // The four characters <, >, & and the double quote are escaped and the apostrophe stays. Each
  // must be escaped once: replacing & after < would turn "&lt;" into "&amp;lt;".
  auto page = render_needs_update_page(0, std::string("can't <b>\"x\"</b> & more"), 1);
  EXPECT_NE(page.find("<code>can't &lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; more</code>"),
            std::string::npos);
  EXPECT_NE(page.find(R"(var lang = "de" ||)"), std::string::npos);
  // No template placeholder may be left unfilled.
  EXPECT_EQ(page.find("{{"), std::string::npos);

  auto none = render_needs_update_page(3, std::nullopt, 255);
  // Without an error text the element stays in the page, but empty.
  EXPECT_NE(none.find("<code></code>"), std::string::npos);
  EXPECT_NE(none.find(R"(var lang = "" ||)"), std::string::npos);
}

TEST(NeedsUpdatePage, EightLanguagesWithTheBuildNumber) {
  auto page = render_needs_update_page(42, std::nullopt, 0);
  const char *headings[] = {"Quelt needs an update",
                            "Quelt muss aktualisiert werden",
                            "Quelt necesita una actualización",
                            "Quelt doit être mis à jour",
                            "Quelt deve essere aggiornato",
                            "Quelt må oppdateres",
                            "Quelt moet worden bijgewerkt",
                            "Quelt wymaga aktualizacji"};
  const char *codes[] = {"en", "de", "es", "fr", "it", "nb", "nl", "pl"};
  // The position in `codes` is the language index, so both arrays must keep this order. The page
  // carries the texts of all eight languages, though it was rendered for index 0.
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(page.find(std::string(codes[i]) + ": { heading: \"" + headings[i] + "\""),
              std::string::npos)
        << codes[i];
    EXPECT_EQ(ui_language_code(static_cast<std::uint8_t>(i)), codes[i]);
  }
  std::size_t builds = 0;
  // Each hit moves the search on by one character, so it cannot find the same place again. One
  // paragraph and 8 language bodies make 9.
  for (std::size_t pos = 0; (pos = page.find("42)", pos)) != std::string::npos; ++pos) ++builds;
  EXPECT_EQ(builds, 9u);  // the static paragraph and one body per language
}

TEST(ServeMainRequest, MarksTheLaunchWhoseDocumentWasServed) {
  Served s;
  ActiveWeb active(s.root);
  // An asset does not count as the document, so the served launch stays 0 until "/" is requested.
  serve_main_request(active, {"GET", "http://quelt.localhost/assets/app.js"}, kNoLanguage);
  EXPECT_EQ(active.served_launch(), 0u);
  serve_main_request(active, {"GET", "http://quelt.localhost/"}, kNoLanguage);
  EXPECT_EQ(active.served_launch(), 1u);
}

}  // namespace
}  // namespace quelt::web_bundle
