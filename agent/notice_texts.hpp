// The desktop notices of the agent bridge in the eight UI languages (index 0 en, 1 de, 2 es,
// 3 fr, 4 it, 5 nb, 6 nl, 7 pl; any other index reads as English).
#pragma once

#include <string>
#include <string_view>

namespace quelt::agent {

std::string connection_notice_text(int language, std::string_view name);
std::string access_request_notice_text(int language, std::string_view name);
std::string run_confirm_notice_text(int language, std::string_view client, std::string_view tool);

}  // namespace quelt::agent
