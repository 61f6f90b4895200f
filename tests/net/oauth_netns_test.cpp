// A sign-in on a machine without IPv6: the test program runs itself again inside network and
// user namespaces of its own (unshare -rn), switches IPv6 off there and brings the loopback
// interface up. The session then listens on 127.0.0.1 alone, and the BROWSER script's sign-in
// still completes: curl tries ::1 for localhost first and goes on with 127.0.0.1.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "net/oauth_sessions.hpp"
#include "tests/net/net_test_support.hpp"

namespace quelt::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Set in the environment of the run inside the namespaces; only that run has the inner test.
constexpr const char *kInsideVariable = "QUELT_TEST_SIGN_IN_WITHOUT_IPV6";
constexpr const char *kRefusedLine = "namespace refused: ";

// Inside the namespace: IPv6 off on every interface, the loopback up. The reason when the
// namespace does not allow it.
std::optional<std::string> switch_ipv6_off_and_loopback_on() {
  for (const char *knob :
       {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6",
        "/proc/sys/net/ipv6/conf/lo/disable_ipv6"}) {
    if (!fs::exists(knob)) continue;  // a kernel without IPv6 at all
    std::ofstream file(knob);
    file << "1\n";
    file.flush();
    if (!file) return std::string("cannot write ") + knob;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  const int failure = errno;
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot bring the loopback up: ") + std::strerror(failure);
  return std::nullopt;
}

// Whether a socket can be bound to ::1.
bool ipv6_loopback_bindable() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

class InsideTheNamespace : public ::testing::Test {
 public:
  void TestBody() override {
    if (auto refused = switch_ipv6_off_and_loopback_on()) {
      std::cout << kRefusedLine << *refused << std::endl;
      GTEST_SKIP() << *refused;
    }
    ASSERT_FALSE(ipv6_loopback_bindable()) << "IPv6 is still on in the namespace";
    testing::without_proxies();
    ASSERT_TRUE(testing::pki().pki.ok());
    testing::HttpServer server(testing::pki().local);
    ASSERT_NE(server.http, 0) << "the HTTP server did not start in the namespace";
    testing_support::TempDir dir("quelt-browser");
    testing::use_browser_script(dir.path());

    testing::LoopRuntime loop;
    auto sessions = std::make_shared<OAuthSessions>(loop.rt());
    auto prepared = oauth_prepare(sessions);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    const std::string id = (*prepared)["id"];
    const std::string redirect_uri = (*prepared)["redirectUri"];
    const std::string port = redirect_uri.substr(redirect_uri.rfind(':') + 1);
    EXPECT_EQ(redirect_uri, "http://localhost:" + port);
    auto session = sessions->find(id);
    ASSERT_TRUE(session.ok());
    EXPECT_EQ((*session)->listeners.lock()->size(), 1u) << "only the IPv4 listener";

    const std::string callback = redirect_uri + "/cb?state=v4&code=only";
    auto done = loop.rt()
                    .spawn([sessions, id, url = testing::authorize_url(server, callback)] {
                      return oauth_authorize(sessions, id, url, nullptr);
                    })
                    .wait_for(60s);
    ASSERT_TRUE(done.has_value()) << "the sign-in did not end";
    ASSERT_TRUE(done->ok());
    ASSERT_TRUE((*done)->ok()) << (*done)->error();
    EXPECT_EQ((***done)["callbackUrl"], callback);
  }
};

[[maybe_unused]] const bool inside_registered = [] {
  if (std::getenv(kInsideVariable) == nullptr) return false;
  ::testing::RegisterTest("OAuthWithoutIPv6", "Inside", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> InsideTheNamespace * { return new InsideTheNamespace(); });
  return true;
}();

TEST(OAuthWithoutIPv6, SignInFallsBackToIPv4InANamespace) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "network namespaces are not available here: `unshare -rn true` failed";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  ::setenv(kInsideVariable, "1", 1);
  testing_support::ChildProcess inner(
      {"unshare", "-rn", self.string(), "--gtest_filter=OAuthWithoutIPv6.Inside"});
  ::unsetenv(kInsideVariable);
  ASSERT_TRUE(inner.started());
  std::string output;
  const auto end = std::chrono::steady_clock::now() + 100s;
  while (std::chrono::steady_clock::now() < end) {
    auto line = inner.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!line) break;
    if (line->rfind(kRefusedLine, 0) == 0)
      GTEST_SKIP() << "the namespace does not allow the test: "
                   << line->substr(std::strlen(kRefusedLine));
    output += *line + "\n";
  }
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
}  // namespace quelt::net
