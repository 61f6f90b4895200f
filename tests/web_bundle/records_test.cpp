// The boot-state members as JSON values: the same pretty text the boot-state file holds.
#include "web_bundle/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelt {
namespace {

using namespace web_bundle;
using json_io::dump_compact;
using json_io::dump_pretty;
using json_io::OrderedJson;

TEST(RecordWriters, BootStateMembersArePretty) {
  OrderedJson state = OrderedJson::object();
  state["pendingBoot"] = PendingBoot{12, 1};
  state["lastCheckAt"] = last_check_at_value(1714000000000.0);
  // lastCheckAt is a double, so even a whole number of milliseconds keeps its trailing .0, while
  // the integer members have none.
  EXPECT_EQ(dump_pretty(state),
            "{\n  \"pendingBoot\": {\n    \"buildNumber\": 12,\n    \"attempts\": 1\n  },\n"
            "  \"lastCheckAt\": 1714000000000.0\n}");
  // JSON has no number for infinity or NaN, so both become null and the file stays valid JSON.
  EXPECT_EQ(dump_compact(last_check_at_value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(dump_compact(last_check_at_value(std::nan(""))), "null");
  EXPECT_EQ(dump_pretty(OrderedJson::object()), "{}");
}

}  // namespace
}  // namespace quelt
