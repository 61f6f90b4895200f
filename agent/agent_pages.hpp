// The page files of the agent windows (agent/pages), carried in the program as constant data.
#pragma once

#include <string_view>
#include <vector>

namespace quelt::agent {

struct AgentPageFile {
  std::string_view name;  // served by this plain name, e.g. "settings.html"
  std::string_view mime;
  std::string_view body;
};

// The eleven files, in a fixed order.
const std::vector<AgentPageFile> &agent_page_files();

}  // namespace quelt::agent
