// How a network path of a connection is named in replies and log lines: its kind ("direct",
// "relay", "other"), its address text, its label ("direct <addr>", "relay <url>") and the text
// of the path a connection currently sends on.
#pragma once

#include <string>

#include "transport/path.hpp"

namespace quelt::peer {

std::string path_kind(const transport::PathInfo &path);
// The socket address text of a direct path, the relay URL of a relayed one.
std::string path_address_text(const transport::PathInfo &path);
std::string path_label(const transport::PathInfo &path);
// The selected path's label, "no path yet" when none is selected or the id is not listed.
std::string selected_path_text(const transport::PathSnapshot &snapshot);
// The selected path, when the snapshot has one.
const transport::PathInfo *selected_path(const transport::PathSnapshot &snapshot);

}  // namespace quelt::peer
