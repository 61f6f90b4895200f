#include "framework/access.hpp"

#include <gtest/gtest.h>

using quelt::framework::is_local_origin;

namespace {

TEST(LocalOrigin, OnlyTheSchemesOwnOrigins) {
  const std::vector<std::string> schemes = {"quelt", "queltapp", "queltagent"};
  struct Case {
    const char *origin;
    bool local;
  } cases[] = {
      {"http://quelt.localhost", true},
      {"http://queltagent.localhost", true},
      {"http://notes-ab12.queltapp.localhost", true},
      {"http://quelt-relay.queltapp.localhost", true},
      {"https://quelt.localhost", false},      // other scheme
      {"http://quelt.localhost:8080", false},  // explicit port
      {"http://evil.quelt.localhost", true},   // a sub-host of a scheme origin is still ours
      {"http://xquelt.localhost", false},      // not a label boundary
      {"http://other.localhost", false},
      {"http://quelt.localhost.evil.com", false},
      {"http://.quelt.localhost", false},
      {"http://QUELT.localhost", true},  // hosts are compared once lower-cased
      {"http://App-1.QueltApp.localhost", true},
      {"http://a_b.queltapp.localhost", false},  // a label of [a-z0-9-] only
      {"http://x.y.queltapp.localhost", false},  // exactly one label
      {"http://quelt.localhost/", true},
      {"http://quelt.localhost/index.html", false},  // an origin has no path
      {"http://quelt.localhost.", false},
      {"null", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_local_origin(c.origin, schemes), c.local) << c.origin;
  EXPECT_FALSE(is_local_origin("http://quelt.localhost", {}));
}

}  // namespace
