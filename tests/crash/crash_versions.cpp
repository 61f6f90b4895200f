/*
 * Writes small settings files as numbered versions and recognises those versions again after a
 * kill. The content of a version follows from its number alone, so nothing has to be remembered
 * between the writing process and the checking one. The reading side takes a candidate number from
 * one field of the file, rebuilds that version and accepts the file only if the whole matches.
 * Both sides must therefore share the version builders and file names; a change to one alone makes
 * intact files look torn. The language file is the exception, as it holds just the number modulo
 * 8.
 */
#include "crash_versions.hpp"

#include <fmt/format.h>

#include <memory>

#include "agent/settings.hpp"
#include "base/file_io.hpp"
#include "files/exchange_folders.hpp"
#include "platform/ui_language.hpp"
#include "web_bundle/boot_state.hpp"

namespace quelt::crash_testing {

namespace {

namespace fs = std::filesystem;

// Large enough that a write takes more than one system call's worth of time.
constexpr std::size_t kFileItems = 200;

// Version 8 has pendingBoot {9, 2}, failedBuilds 8000 to 8199 and lastCheckAt 8.5. minWebBuild
// holds n itself, and file_version reads it back from there.
web_bundle::BootState boot_state_version(std::uint64_t n) {
  web_bundle::BootState state;
  state.minWebBuild = n;
  state.lastGoodBuild = n;
  state.pendingBoot = web_bundle::PendingBoot{n + 1, static_cast<std::uint32_t>(n % 3)};
  // With fewer than 1000 items per version, the ranges of two versions never overlap, so a list
  // mixed from two versions cannot match either.
  for (std::size_t i = 0; i < kFileItems; ++i) state.failedBuilds.push_back(n * 1000 + i);
  state.lastCheckAt = static_cast<double>(n) + 0.5;
  return state;
}

// The number goes into every entry's path and id as well as its last field, which file_version
// reads back as added_at from the first entry.
agent::AgentSettings agent_settings_version(std::uint64_t n) {
  agent::AgentSettings settings;
  for (std::size_t i = 0; i < kFileItems / 4; ++i)
    settings.allowed.push_back({fmt::format("program {}", i), fmt::format("/opt/p{}/bin/{}", n, i),
                                "signer", fmt::format("id-{}", n), n});
  settings.record_payloads = n % 2 == 1;
  return settings;
}

// The registry holds fixed entries and one that changes with every version.
constexpr const char *kChangingIdentity = "identity";

// Just the last path component of the changing entry carries n, and file_version parses it from
// there.
files::ExchangeFolderRegistry exchange_registry_version(std::uint64_t n) {
  files::ExchangeFolderRegistry registry;
  for (std::size_t i = 0; i < kFileItems / 4; ++i)
    registry[fmt::format("fixed-{:03}", i)] = fmt::format("/home/u/exchange/fixed-{}", i);
  registry[kChangingIdentity] = fmt::format("/home/u/exchange/{}", n);
  return registry;
}

// A missing file comes back from read_file_limited as a success with a flag, so it is turned into
// an error here. The limit is 1 MiB.
Result<std::string> read_text(const fs::path &path) {
  auto read = read_file_limited(path, 1 << 20);
  if (!read) return std::move(read).take_error();
  if (read->missing) return make_error(path.string() + " is missing");
  return std::string(read->bytes.begin(), read->bytes.end());
}

// Quotes at most 200 characters of the file, as a whole version would swamp the test output.
Error not_a_version(const fs::path &path, const std::string &text) {
  return make_error(fmt::format("{} holds no complete version: {:.200}", path.string(), text));
}

}  // namespace

// The store test parses n back from between the "b" and the "-", so both must stay in the format.
std::string batch_entry_id(std::uint64_t n, std::size_t i) {
  return fmt::format("b{}-{}", n, i);
}

// Repeats the id whole until at least 4096 bytes are reached: "b8-3 " has 5 bytes, so 820 copies
// give 4100.
std::string batch_content(std::uint64_t n, std::size_t i) {
  std::string text;
  while (text.size() < 4096) text += batch_entry_id(n, i) + ' ';
  return text;
}

// The returned functions capture the folder by value, since they are called after the reference
// passed in here may be gone.
FileWriter file_writer(std::string_view kind, const fs::path &folder) {
  if (kind == "boot-state")
    return [folder](std::uint64_t n) {
      return web_bundle::write_boot_state(folder / "quelt-state.json", boot_state_version(n));
    };
  if (kind == "ui-language")
    return [folder, state = std::make_shared<platform::UiLanguageState>(
                        [] { return std::optional<std::string>(); })](std::uint64_t n) {
      // Every version is a different language from the one before it, so each one is written.
      state->set(folder, static_cast<platform::UiLanguage>(n % 8));
      return Status();
    };
  if (kind == "agent-settings")
    return [folder](std::uint64_t n) {
      return agent::save_agent_settings(folder, agent_settings_version(n));
    };
  if (kind == "exchange-registry") {
    // As the shell does: the registry is loaded from the folder, and each change saves it
    // whole. The fixed entries are saved once, by the first writer.
    auto folders = files::load_exchange_folders(folder);
    // Version 0 serves as well as any other, because the fixed entries do not depend on the
    // number.
    for (const auto &[id, path] : exchange_registry_version(0)) {
      // A writer started after a kill finds the entries saved earlier and adds only those still
      // absent.
      if (id == kChangingIdentity || folders->lookup(id)) continue;
      if (!folders->save(id, path)) return {};
    }
    return [folders](std::uint64_t n) {
      return folders->save(kChangingIdentity, exchange_registry_version(n).at(kChangingIdentity));
    };
  }
  return {};
}

// Each branch reads the raw text first, so that a missing file gets its own error and a later
// mismatch can quote what was found.
Result<std::uint64_t> file_version(std::string_view kind, const fs::path &folder) {
  if (kind == "boot-state") {
    const fs::path path = folder / "quelt-state.json";
    auto text = read_text(path);
    if (!text) return std::move(text).take_error();
    auto read = web_bundle::read_boot_state(path);
    if (read.unusable) return not_a_version(path, *text);
    const std::uint64_t n = read.state.minWebBuild;
    // The number came from the file itself, so it proves nothing until every other field agrees
    // with it.
    if (read.state != boot_state_version(n)) return not_a_version(path, *text);
    return n;
  }
  if (kind == "ui-language") {
    const fs::path path = folder / platform::kUiLanguageFileName;
    auto text = read_text(path);
    if (!text) return std::move(text).take_error();
    auto language = platform::read_language_file_text(*text);
    // The writer stores n % 8, so 8 or above was never written.
    if (!language || *language >= 8) return not_a_version(path, *text);
    // Only the version modulo 8 can be told; the test compares it that way.
    return static_cast<std::uint64_t>(*language);
  }
  if (kind == "agent-settings") {
    const fs::path path = folder / agent::kSettingsFileName;
    auto text = read_text(path);
    if (!text) return std::move(text).take_error();
    auto settings = agent::parse_agent_settings(*text);
    // The list must be known to have an entry before front() is used below.
    if (!settings || settings->allowed.empty()) return not_a_version(path, *text);
    const std::uint64_t n = settings->allowed.front().added_at;
    // Compares the serialised text and not the parsed settings, so a difference that parsing would
    // overlook is caught too.
    auto expected = agent::agent_settings_text(agent_settings_version(n));
    if (!expected || *expected != *text) return not_a_version(path, *text);
    return n;
  }
  if (kind == "exchange-registry") {
    const fs::path path = folder / files::kRegistryFileName;
    auto text = read_text(path);
    if (!text) return std::move(text).take_error();
    auto registry = files::read_exchange_folder_registry(*text);
    if (!registry || !registry->contains(kChangingIdentity)) return not_a_version(path, *text);
    // For "/home/u/exchange/12" this is "12". A name without leading digits gives 0, and the
    // comparison below then rejects it because version 0 ends in "0".
    const std::string changing = registry->at(kChangingIdentity).filename().string();
    const std::uint64_t n = std::strtoull(changing.c_str(), nullptr, 10);
    if (*registry != exchange_registry_version(n)) return not_a_version(path, *text);
    return n;
  }
  return make_error("unknown kind " + std::string(kind));
}

}  // namespace quelt::crash_testing
