// Tests that rely on what only a build configured with -DQUELT_TEST_BUILD=ON takes from the
// environment (a stand-in link opener, xdg-mime or dialog program, local release addresses and
// keys, shorter waits): TEST(Suite, TEST_BUILD_ONLY(Name)). Other builds compile them but
// register them disabled, so that `ctest` passes in every configuration and a release build
// never hands a test's link to the desktop's real opener.
#pragma once

#ifdef QUELT_TEST_BUILD
#define TEST_BUILD_ONLY(name) name
#else
#define TEST_BUILD_ONLY(name) DISABLED_##name
#endif
