/*
 * Builds the path texts in layers: the label puts the kind in front of the address text, and the
 * selected path's text is the label of the entry whose id the snapshot names.
 */
#include "peer/path_text.hpp"

namespace quelt::peer {

std::string path_kind(const transport::PathInfo &path) {
  switch (path.kind) {
    case transport::PathKind::Direct:
      return "direct";
    case transport::PathKind::Relay:
      return "relay";
  }
  return "other";
}

std::string path_address_text(const transport::PathInfo &path) {
  // A relay path without a URL gives an empty text, so its label is just "relay ".
  if (path.kind == transport::PathKind::Relay)
    return path.relay ? path.relay->text() : std::string();
  return transport::socket_addr_text(path.address);
}

std::string path_label(const transport::PathInfo &path) {
  switch (path.kind) {
    case transport::PathKind::Direct:
      return "direct " + path_address_text(path);
    case transport::PathKind::Relay:
      return "relay " + path_address_text(path);
  }
  return path_address_text(path);
}

// The result points into `snapshot.paths`, so it must not outlive the snapshot.
const transport::PathInfo *selected_path(const transport::PathSnapshot &snapshot) {
  if (!snapshot.selected) return nullptr;
  for (const auto &p : snapshot.paths)
    if (p.id == *snapshot.selected) return &p;
  return nullptr;
}

std::string selected_path_text(const transport::PathSnapshot &snapshot) {
  const auto *p = selected_path(snapshot);
  return p ? path_label(*p) : std::string("no path yet");
}

}  // namespace quelt::peer
