// Feeds every input of url_corpus.txt to our parser and to Node's URL and compares success or
// failure, href, host and origin.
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

// Runs the reference script on the inputs; an empty optional when node cannot be run.
std::optional<nlohmann::json> node_results(const std::vector<std::string> &inputs) {
  char path[] = "/tmp/quelt-url-corpus-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  const std::string json = nlohmann::json(inputs).dump();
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

TEST(UrlDifferential, CorpusAgreesWithNode) {
  const auto inputs = read_corpus(QUELT_URL_CORPUS);
  ASSERT_GT(inputs.size(), 300u);
  const auto reference = node_results(inputs);
  if (!reference) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(reference->size(), inputs.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto &want = (*reference)[i];
    const auto got = quelt::url::parse(inputs[i]);
    const std::string shown = nlohmann::json(inputs[i]).dump();
    if (want["ok"].get<bool>() != got.ok()) {
      ++mismatches;
      ADD_FAILURE() << shown << ": node " << (want["ok"].get<bool>() ? "accepts" : "rejects")
                    << (got.ok() ? ", we accept as " + got->href() : ", we reject");
      continue;
    }
    if (!got.ok()) continue;
    const bool same = want["href"] == got->href() && want["host"] == got->host_and_port() &&
                      want["origin"] == got->origin();
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << shown << ":\n  node href " << want["href"] << " host " << want["host"]
                    << " origin " << want["origin"] << "\n  ours href "
                    << nlohmann::json(got->href()) << " host "
                    << nlohmann::json(got->host_and_port()) << " origin "
                    << nlohmann::json(got->origin());
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << inputs.size() << " inputs";
}

}  // namespace
