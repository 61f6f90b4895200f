#include "base/test_setting.hpp"
#include "hosted/browser_road.hpp"
#include "hosted/commands.hpp"
#include "hosted/hosted_requests.hpp"

namespace quelt::hosted {

namespace {

// How long a hosted-app request waits for the page. Test builds take a shorter time from
// QUELT_TEST_HOSTED_ANSWER_MS, so that end-to-end tests see the time-out.
std::chrono::milliseconds answer_timeout() {
  return test_build_milliseconds("QUELT_TEST_HOSTED_ANSWER_MS", kHostedAnswerTimeout);
}

}  // namespace

Status install(const framework::Application &app) {
  app.manage(std::make_shared<HostedRequests>(answer_timeout()));
  return install_hosted_filter(app);
}

}  // namespace quelt::hosted
