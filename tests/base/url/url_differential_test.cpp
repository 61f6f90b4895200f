// Feeds every input of url_corpus.txt, and a table of relative references against a set of base
// URLs, to our parser and to Node's URL and compares success or failure, href, host and origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/url/url.hpp"

namespace {

std::vector<std::string> read_corpus(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> inputs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '"')
      inputs.push_back(nlohmann::json::parse(line).get<std::string>());
    else
      inputs.push_back(line);
  }
  return inputs;
}

std::string node_program() {
  const char *env = std::getenv("QUELT_NODE");
  return env && *env ? env : "node";
}

// Runs the reference script on the inputs (strings, or [input, base] pairs); an empty optional
// when node cannot be run.
std::optional<nlohmann::json> node_results(const nlohmann::json &inputs) {
  char path[] = "/tmp/quelt-url-corpus-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  const std::string json = inputs.dump();
  const bool written = write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
  close(fd);
  std::optional<nlohmann::json> result;
  if (written) {
    const std::string command =
        node_program() + " '" QUELT_URL_REFERENCE_SCRIPT "' '" + path + "' 2>/dev/null";
    if (FILE *pipe = popen(command.c_str(), "r")) {
      std::string out;
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      if (pclose(pipe) == 0) result = nlohmann::json::parse(out, nullptr, false);
    }
  }
  unlink(path);
  if (result && result->is_discarded()) return std::nullopt;
  return result;
}

// Compares our result for one input with Node's; false (and a failure) when they differ.
bool agrees(const nlohmann::json &want, const quelt::Result<quelt::url::Url> &got,
            const std::string &shown) {
  if (want["ok"].get<bool>() != got.ok()) {
    ADD_FAILURE() << shown << ": node " << (want["ok"].get<bool>() ? "accepts" : "rejects")
                  << (got.ok() ? ", we accept as " + got->href() : ", we reject: " + got.error());
    return false;
  }
  if (!got.ok()) return true;
  if (want["href"] == got->href() && want["host"] == got->host_and_port() &&
      want["origin"] == got->origin())
    return true;
  ADD_FAILURE() << shown << ":\n  node href " << want["href"] << " host " << want["host"]
                << " origin " << want["origin"] << "\n  ours href " << nlohmann::json(got->href())
                << " host " << nlohmann::json(got->host_and_port()) << " origin "
                << nlohmann::json(got->origin());
  return false;
}

TEST(UrlDifferential, CorpusAgreesWithNode) {
  const auto inputs = read_corpus(QUELT_URL_CORPUS);
  ASSERT_GT(inputs.size(), 300u);
  const auto reference = node_results(nlohmann::json(inputs));
  if (!reference) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(reference->size(), inputs.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); ++i)
    if (!agrees((*reference)[i], quelt::url::parse(inputs[i]), nlohmann::json(inputs[i]).dump()))
      ++mismatches;
  EXPECT_EQ(mismatches, 0u) << "of " << inputs.size() << " inputs";
}

// Relative references (redirect locations among them) resolved against base URLs of every kind.
TEST(UrlDifferential, RelativeReferencesAgreeWithNode) {
  const std::vector<std::string> bases = {
      "https://a.example/dir/page?q=1#f",
      "http://u:p@h.example:8080/a/b/",
      "http://[::1]:81/x",
      "file:///C:/dir/x.txt",
      "file://host/share/x",
      "file:///etc/hosts",
      "foo://h/p/q?r",
      "foo:/p/q",
      "mailto:a@b.example?s",
  };
  const std::vector<std::string> references = {
      "#frag",
      "?x=1",
      "",
      "  /x ",
      "\t\n/tab\r",
      "https:evil.example/x",
      "http:x",
      "foo:z",
      "/\\evil.example/x",
      "\\\\evil.example\\x",
      "//evil.example",
      "///triple",
      "////four",
      "\\x",
      "/",
      "//",
      ".",
      "..",
      "../../../x",
      "./a/./b/../c",
      "a?b#c",
      "..%2f",
      "%2e%2E/p",
      "x:y",
      "c:/w",
      "/c:/w",
      "C|",
      "C|/d",
      "//u2:p2@h2:99/z",
      "https://other.example:443/x",
      "HTTPS://A.EXAMPLE:443/",
      "//münchen.de/",
      "/p q?a b#c d",
      ":",
      "file:rel",
      "file:/abs",
      "file://h2/s",
      "file:",
      "?",
      "#",
      "//[::1",
      "//h:99999/",
      "/a/%2e%2e/b",
  };
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto &base : bases)
    for (const auto &reference : references) {
      // Node 20 resolves a reference holding a '#' (not at its start) against a base with an
      // opaque path, where the standard fails; url_test.cpp checks the standard result.
      if (base.rfind("mailto:", 0) == 0 && reference.find('#') != std::string::npos &&
          reference[0] != '#')
        continue;
      pairs.push_back({reference, base});
    }
  const auto reference = node_results(pairs);
  if (!reference) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(reference->size(), pairs.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto base = quelt::url::parse(pairs[i][1].get<std::string>());
    ASSERT_TRUE(base.ok()) << pairs[i][1];
    const auto got = quelt::url::parse(pairs[i][0].get<std::string>(), &*base);
    if (!agrees((*reference)[i], got, pairs[i].dump())) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << pairs.size() << " pairs";
}

}  // namespace
