/*
 * Converts the boot state between its in-memory form, JSON text and the file on disk. A read
 * passes the file's bytes through the parser, whose field tables say which members must be there
 * and which fall back to defaults; a write builds the whole text first and then replaces the file
 * in one step. The serializer and the field tables spell out the same member names separately, so
 * a member added or renamed in one needs the same change in the other.
 */
#include "web_bundle/boot_state.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "base/json_record.hpp"
#include "base/json_view.hpp"
#include "web_bundle/record_numbers.hpp"

namespace quelt::web_bundle {

namespace {

// 1 << 20 is 1,048,576 bytes, the limit handed to the file reader.
constexpr std::size_t kStateFileLimit = 1 << 20;

// Unlike the members of the state around it, both members here are required: a pending boot
// without its attempts count fails, and that failure refuses the whole state.
Result<PendingBoot> read_pending_boot(const json_io::JsonView &v) {
  static constexpr json_io::Field<PendingBoot> fields[] = {
      json_io::required<&PendingBoot::buildNumber, read_record_u64>("buildNumber"),
      json_io::required<&PendingBoot::attempts, read_record_u32>("attempts")};
  PendingBoot p;
  QUELT_CHECK(json_io::read_record(v, "PendingBoot", fields, p));
  return p;
}

// Every member may be absent (object) or left out at the end (array); null is accepted only
// for `pendingBoot`.
Result<BootState> read_boot_state_record(const json_io::JsonView &v) {
  static constexpr json_io::Field<BootState> fields[] = {
      json_io::defaulted<&BootState::minWebBuild, read_record_u64>("minWebBuild"),
      json_io::defaulted<&BootState::lastGoodBuild, read_record_u64>("lastGoodBuild"),
      json_io::defaulted<&BootState::pendingBoot, json_io::read_nullable<read_pending_boot>>(
          "pendingBoot"),
      json_io::defaulted<&BootState::failedBuilds, json_io::read_list<read_record_u64>>(
          "failedBuilds"),
      json_io::defaulted<&BootState::lastCheckAt, json_io::read_f64>("lastCheckAt")};
  BootState state;
  QUELT_CHECK(json_io::read_record(v, "BootState", fields, state));
  return state;
}

}  // namespace

Result<BootState> parse_boot_state(std::span<const std::uint8_t> bytes) {
  return json_io::read_text_with<read_boot_state_record>(as_text(bytes),
                                                         json_io::ByteOrderMark::Refuse);
}

// The text starts with the comma that ends the member before it, so the caller must leave that
// member without one.
void write_last_check_at(std::string &out, double value) {
  out += ",\n  \"lastCheckAt\": ";
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += json_io::shortest_double(value);
}

std::string serialize_boot_state(const BootState &state) {
  std::string out = "{\n";
  out += fmt::format("  \"minWebBuild\": {},\n", state.minWebBuild);
  out += fmt::format("  \"lastGoodBuild\": {},\n", state.lastGoodBuild);
  if (state.pendingBoot) {
    out += fmt::format(
        "  \"pendingBoot\": {{\n    \"buildNumber\": {},\n    \"attempts\": {}\n  }},\n",
        state.pendingBoot->buildNumber, state.pendingBoot->attempts);
  } else {
    out += "  \"pendingBoot\": null,\n";
  }
  if (state.failedBuilds.empty()) {
    out += "  \"failedBuilds\": []";
  } else {
    out += "  \"failedBuilds\": [\n";
    // Every number but the last gets a comma: 7 and 9 become the lines "7," and "9".
    for (std::size_t i = 0; i < state.failedBuilds.size(); ++i) {
      out += fmt::format("    {}{}\n", state.failedBuilds[i],
                         i + 1 < state.failedBuilds.size() ? "," : "");
    }
    out += "  ]";
  }
  write_last_check_at(out, state.lastCheckAt);
  out += "\n}";
  return out;
}

BootStateRead read_boot_state(const std::filesystem::path &path) {
  BootStateRead out;
  auto file = read_file_limited(path, kStateFileLimit);
  if (!file.ok()) {
    out.unusable = file.error();
    return out;
  }
  // With neither a state nor an `unusable` text set, the caller sees an empty state that it may
  // write.
  if (file->missing) return out;
  auto state = parse_boot_state(file->bytes);
  if (!state.ok()) {
    out.unusable = state.error();
    return out;
  }
  out.state = std::move(*state);
  return out;
}

Status write_boot_state(const std::filesystem::path &path, const BootState &state) {
  std::error_code ec;
  // A bare file name has an empty parent path, so there is no folder to create.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return make_error(os_error_text(ec.value()));
  }
  return replace_file_synced(path, serialize_boot_state(state));
}

}  // namespace quelt::web_bundle
