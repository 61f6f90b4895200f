#include "web_bundle/boot_state.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "web_bundle/file_io.hpp"
#include "web_bundle/strict_json.hpp"

namespace quelt::web_bundle {

namespace {

constexpr std::size_t kStateFileLimit = 1 << 20;

Result<PendingBoot> parse_pending(const json::Value &v) {
  static constexpr json::FieldSpec fields[] = {{"buildNumber", true}, {"attempts", true}};
  auto slots = json::bind_record(v, "PendingBoot", fields);
  if (!slots) return std::move(slots).take_error();
  PendingBoot p;
  auto build = json::read_u64(*(*slots)[0]);
  if (!build) return std::move(build).take_error();
  auto attempts = json::read_u32(*(*slots)[1]);
  if (!attempts) return std::move(attempts).take_error();
  p.buildNumber = *build;
  p.attempts = *attempts;
  return p;
}

}  // namespace

Result<BootState> parse_boot_state(std::span<const std::uint8_t> bytes) {
  auto root = json::parse(bytes);
  if (!root) return std::move(root).take_error();
  static constexpr json::FieldSpec fields[] = {{"minWebBuild", false},
                                               {"lastGoodBuild", false},
                                               {"pendingBoot", false},
                                               {"failedBuilds", false},
                                               {"lastCheckAt", false}};
  auto slots = json::bind_record(*root, "BootState", fields);
  if (!slots) return std::move(slots).take_error();
  const auto &s = *slots;
  BootState state;
  if (s[0]) {
    auto n = json::read_u64(*s[0]);
    if (!n) return std::move(n).take_error();
    state.minWebBuild = *n;
  }
  if (s[1]) {
    auto n = json::read_u64(*s[1]);
    if (!n) return std::move(n).take_error();
    state.lastGoodBuild = *n;
  }
  if (s[2] && s[2]->kind != json::Value::Kind::Null) {
    auto p = parse_pending(*s[2]);
    if (!p) return std::move(p).take_error();
    state.pendingBoot = *p;
  }
  if (s[3]) {
    if (s[3]->kind != json::Value::Kind::Array) {
      return make_error(fmt::format("invalid type: {}, expected a sequence{}",
                                    json::describe(*s[3]), json::position(*s[3])));
    }
    for (const auto &item : s[3]->items) {
      auto n = json::read_u64(item);
      if (!n) return std::move(n).take_error();
      state.failedBuilds.push_back(*n);
    }
  }
  if (s[4]) {
    auto f = json::read_f64(*s[4]);
    if (!f) return std::move(f).take_error();
    state.lastCheckAt = *f;
  }
  return state;
}

void write_last_check_at(std::string &out, double value) {
  out += ",\n  \"lastCheckAt\": ";
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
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
  if (!file) {
    out.unusable = file.error();
    return out;
  }
  if (file->missing) return out;
  auto state = parse_boot_state(file->bytes);
  if (!state) {
    out.unusable = state.error();
    return out;
  }
  out.state = std::move(*state);
  return out;
}

Status write_boot_state(const std::filesystem::path &path, const BootState &state) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return make_error(os_error_text(ec.value()));
  }
  std::string text = serialize_boot_state(state);
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  if (auto s = write_file_synced(tmp, text.data(), text.size()); !s) return s;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return make_error(os_error_text(errno));
  return {};
}

}  // namespace quelt::web_bundle
