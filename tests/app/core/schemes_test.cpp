// The quelt scheme serves each request from the build that ActiveWeb holds when it is served,
// off the event loop; before the setup step has registered ActiveWeb it answers 503.
#include "app/schemes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/core/app_fixture.hpp"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

web_bundle::WebBuild build_in(const std::filesystem::path &dir, std::uint64_t n,
                              const std::string &html) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << html;
  web_bundle::WebBuild build;
  build.version = "1.0." + std::to_string(n);
  build.dir = dir;
  build.entry = "index.html";
  build.buildNumber = n;
  return build;
}

TEST(QueltScheme, ServesTheBuildActiveAtEachRequest) {
  async::Runtime rt({.workers = 1, .blocking_threads = 2});
  ScratchDir dir;
  auto backend = std::make_shared<framework::fake::FakeBackend>();
  auto slot = std::make_shared<AppSlot>();
  framework::Builder builder;
  builder.runtime(rt);
  builder.register_scheme(kQueltScheme, quelt_scheme_handler(slot));
  auto app = builder.build({}, backend);
  ASSERT_TRUE(app.ok());
  auto get = [&] {
    auto r = backend
                 ->fire_scheme_request(
                     "quelt", {.method = "GET", .url = "http://quelt.localhost/index.html"})
                 ->wait_for(5s);
    return r ? std::to_string(r->status) + " " + std::string(r->body.begin(), r->body.end())
             : std::string("(no response)");
  };
  // Before the setup step: no application in the slot, no active build.
  EXPECT_EQ(get(), "503 no web build is available");
  slot->set(*app);
  EXPECT_EQ(get(), "503 no web build is available");

  auto active =
      std::make_shared<web_bundle::ActiveWeb>(build_in(dir.path() / "one", 1, "<p>one</p>"));
  app->manage(active);
  EXPECT_EQ(get(), "200 <p>one</p>");
  active->begin_launch(build_in(dir.path() / "two", 2, "<p>two</p>"));
  EXPECT_EQ(get(), "200 <p>two</p>");
  slot->release();
  app->exit(0);
  app->run();
}

}  // namespace
}  // namespace quelt::app
