// Two peers, each a process of its own in a private network namespace, joined by a veth pair:
// each finds the other by multicast DNS, one connects to the other by bare endpoint id, and
// they exchange a thousand frames of 0 bytes to 1 MiB with every byte checked. Skipped where
// the machine does not allow network namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/eventually.hpp"

// Two child processes are driven over pipes with one-line commands and answers: Node starts a
// helper program inside a namespace, send writes it a line, and line waits for one back. VethPair
// must be built before the nodes and outlive them, which the order of the locals in the test
// gives, since they are destroyed in reverse. The test hands each side's id to the other, then
// waits for the listener's "ready" before it tells the other side to connect. POSIX leaves it to
// the program to declare environ, which the spawn call passes on.
extern char **environ;

namespace {

using namespace std::chrono_literals;

// The command goes through the shell with its output dropped, so an exit status of 0 is all that
// counts as success.
bool sh(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with pipes on its standard input and output.
class Node {
 public:
  Node(const std::string &netns, const std::string &role, int seed) {
    int in[2], out[2];
    // Without pipes nothing is spawned: pid_ stays -1 and started() reports false.
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep a copy of the write end of its own input, or it would never see end
    // of file when the parent closes to_.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args{
        "ip", "netns", "exec", netns, QUELT_PEER_NETNS_NODE, role, std::to_string(seed)};
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn call has
    // returned.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number, and pid_ is not to be relied on after a failure, so it
    // is set back to -1.
    if (posix_spawnp(&pid_, "ip", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing the pipes first gives the child an end of input to leave on. It then has 5 s, looked
  // at every 100 ms, before SIGKILL, and the last waitpid collects it so that no zombie remains.
  ~Node() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      const bool ended = quelt::testing_support::eventually(
          [&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, 5s, 100ms);
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  void send(const std::string &line) {
    const std::string text = line + "\n";
    (void)!::write(to_, text.data(), text.size());
  }
  // The next line, or "timeout"/"eof".
  std::string line(std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so output that trickles in without a line end cannot
    // stretch the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines. The buffer is searched before polling, and what follows
      // the first line end stays for the next call.
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "timeout";
      pollfd p{from_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "eof";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// Two namespaces joined by a veth pair with one IPv4 subnet; removed at the end.
class VethPair {
 public:
  VethPair() {
    // The process id keeps the names of parallel runs apart. It also fits Linux's limit of 15
    // characters for an interface name: "qpa" and a seven-digit id make 10.
    const std::string tag = std::to_string(::getpid());
    a = "qpeer-a-" + tag;
    b = "qpeer-b-" + tag;
    const std::string va = "qpa" + tag, vb = "qpb" + tag;
    // The first command doubles as the probe for namespace support. When it fails, made_ stays
    // false and the destructor has nothing to remove.
    if (!sh("ip netns add " + a)) {
      skip = "cannot create network namespaces (ip netns add failed)";
      return;
    }
    made_ = true;
    // The chain stops at the first failure. Its order matters: the link must exist before its ends
    // are moved, and addresses are set after the move because changing namespace drops them.
    ok = sh("ip netns add " + b) && sh("ip link add " + va + " type veth peer name " + vb) &&
         sh("ip link set " + va + " netns " + a) && sh("ip link set " + vb + " netns " + b) &&
         sh("ip -n " + a + " addr add 10.77.0.1/24 dev " + va) &&
         sh("ip -n " + b + " addr add 10.77.0.2/24 dev " + vb) &&
         sh("ip -n " + a + " link set " + va + " up multicast on") &&
         sh("ip -n " + b + " link set " + vb + " up multicast on") &&
         sh("ip -n " + a + " link set lo up") && sh("ip -n " + b + " link set lo up");
    if (!ok) skip = "cannot set up the veth pair between the namespaces";
  }
  ~VethPair() {
    // made_ was set right after the first namespace, so a half-finished setup is removed too.
    // Deleting a namespace also destroys the veth end inside it.
    if (!made_) return;
    sh("ip netns del " + a);
    sh("ip netns del " + b);
  }
  std::string a, b;
  bool ok = false;
  std::string skip;

 private:
  bool made_ = false;
};

TEST(PeerNetns, TwoPeersFindEachOtherAndExchangeAThousandFrames) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  VethPair net;
  if (!net.ok) GTEST_SKIP() << net.skip;
  Node a(net.a, "listen", 1), b(net.b, "connect", 2);
  ASSERT_TRUE(a.started() && b.started());
  const std::string ida = a.line(90s), idb = b.line(90s);
  // rfind with position 0 is a prefix test. It must hold before substr(3) below cuts the id out of
  // the line.
  ASSERT_EQ(ida.rfind("id ", 0), 0u) << ida;
  ASSERT_EQ(idb.rfind("id ", 0), 0u) << idb;
  a.send("peer " + idb.substr(3));
  b.send("peer " + ida.substr(3));
  // Each sees the other in lanPeers.
  EXPECT_EQ(a.line(150s), "seen");
  EXPECT_EQ(b.line(150s), "seen");
  a.send("listen");
  ASSERT_EQ(a.line(90s), "ready");
  b.send("connect");
  ASSERT_EQ(b.line(150s), "ready");
  a.send("exchange");
  b.send("exchange");
  // Each side reports 500 frames, which together make the thousand.
  EXPECT_EQ(a.line(600s), "ok 500");
  EXPECT_EQ(b.line(600s), "ok 500");
  a.send("close");
  b.send("close");
  EXPECT_EQ(a.line(90s), "closed");
  EXPECT_EQ(b.line(90s), "closed");
}

}  // namespace
