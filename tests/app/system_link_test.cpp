// Which links go to the system, and the checks of open_external_url.
#include "app/system_link.hpp"

#include <gtest/gtest.h>

namespace {

struct Row {
  const char *input;
  const char *result;  // the text handed on, or the error
  bool ok;
};

TEST(SystemLink, ExternalUrlChecks) {
  const Row rows[] = {
      {"https://example.com/a b", "https://example.com/a%20b", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"mailto:someone@example.com", "mailto:someone@example.com", true},
      {"tel:+1-555-0100", "tel:+1-555-0100", true},
      {"http://localhost.example.com/", "http://localhost.example.com/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", true},
      {"http://[::1]/", "http://[::1]/", true},
      {"http://mylocalhost/", "http://mylocalhost/", true},
      {"http://LOCALHOST/", "not a link the system opens", false},
      {"http://localhost:3000/x", "not a link the system opens", false},
      {"https://app.localhost/", "not a link the system opens", false},
      {"http://quelt.localhost/index.html", "not a link the system opens", false},
      // A trailing root dot names the same host.
      {"http://localhost./", "not a link the system opens", false},
      {"http://x.localhost./", "not a link the system opens", false},
      {"http://localhost../", "not a link the system opens", false},
      {"http://LocalHost%2E/", "not a link the system opens", false},
      {"file:///etc/passwd", "not a link the system opens", false},
      {"javascript:alert(1)", "not a link the system opens", false},
      {"ftp://example.com/", "not a link the system opens", false},
      {"sms:+15550100", "not a link the system opens", false},
      {"example.com", "not a URL", false},
      {"https://exa mple.com/", "not a URL", false},
      {"", "not a URL", false},
  };
  for (const auto &row : rows) {
    auto got = quelt::app::external_url_to_open(row.input);
    // A wrong outcome ends the test at that row, while a wrong text below lets the remaining rows
    // run.
    ASSERT_EQ(got.ok(), row.ok) << row.input;
    EXPECT_EQ(got.ok() ? *got : got.error(), row.result) << row.input;
  }
}

}  // namespace
