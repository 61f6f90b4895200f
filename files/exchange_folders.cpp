/*
 * Remembers which folder each identity has picked and turns an id into a usable path.
 * load_exchange_folders builds the registry from its file, lookup copies a path out under the
 * lock, and save holds that lock while it edits a copy, writes it and adopts it. The free
 * functions sit on top and ask the file system about a path only after lookup has released the
 * lock. resolve_exchange_folder relies on its caller for the id check, while the info and forget
 * functions make it themselves.
 */
#include "files/exchange_folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/bytes.hpp"
#include "base/file_io.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "files/control_text.hpp"

namespace quelt::files {

namespace {

constexpr const char *kTarget = "quelt_desktop::exchange";

// A registry file larger than this is not read (it holds one line per identity).
constexpr std::size_t kMaxRegistryFileBytes = 16 * 1024 * 1024;

// Counted in bytes, so an id made of four-byte characters is full at 50 of them.
constexpr std::size_t kMaxIdentityIdBytes = 200;

// Appends to the whole file name instead of replacing its extension: `exchange-folders.json` with
// ".bad" keeps its ".json".
std::filesystem::path with_suffix(const std::filesystem::path &file, const char *suffix) {
  std::filesystem::path out = file;
  out += suffix;
  return out;
}

}  // namespace

ExchangeFolders::ExchangeFolders(std::filesystem::path registry_file,
                                 ExchangeFolderRegistry folders,
                                 std::optional<std::string> bad_file_reason)
    : registry_file_(std::move(registry_file)),
      known_(LockRank::kExchangeFolders, std::move(folders), std::move(bad_file_reason)) {}

std::optional<std::filesystem::path> ExchangeFolders::lookup(std::string_view identity_id) const {
  auto known = known_.lock();
  auto it = known->folders.find(std::string(identity_id));
  if (it == known->folders.end()) return std::nullopt;
  return it->second;
}

std::string ExchangeFolders::file_text(const ExchangeFolderRegistry &folders) {
  json_io::OrderedJson object = json_io::OrderedJson::object();
  for (const auto &[id, path] : folders) object[id] = path.native();
  return json_io::dump_pretty(object);
}

// The caller holds the lock. The new text is written out completely before the old file is
// touched, so a failure up to that point leaves the old registry in place.
Status ExchangeFolders::write_file(Known &known, const ExchangeFolderRegistry &folders) {
  const std::filesystem::path parent = registry_file_.parent_path();
  // A bare file name has an empty parent, and then there is no folder to make.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return make_error(os_error_text(ec.value()));
  }
  const std::string text = file_text(folders);
  QUELT_CHECK(write_replacement(registry_file_, text, 0644));
  if (known.bad_file_reason) {
    // The unreadable file is kept for the user instead of being overwritten.
    const std::filesystem::path bad = with_suffix(registry_file_, ".bad");
    // ENOENT means that the bad file has gone since start, which leaves nothing to keep.
    if (::rename(registry_file_.c_str(), bad.c_str()) != 0 && errno != ENOENT)
      return make_error(os_error_text(errno));
    // Cleared only once the rename has worked: a failed one is tried again by the next save, and
    // later saves do not move a good registry to ".bad".
    known.bad_file_reason.reset();
  }
  return move_replacement(registry_file_);
}

Status ExchangeFolders::save(std::string_view identity_id,
                             std::optional<std::filesystem::path> folder) {
  // Held across the file work too, so two saves cannot overwrite each other's change; a lookup
  // waits meanwhile.
  auto known = known_.lock();
  ExchangeFolderRegistry changed = known->folders;
  if (folder) {
    changed.insert_or_assign(std::string(identity_id), std::move(*folder));
  } else {
    // Erasing an unknown id changes nothing, but the file is still rewritten.
    changed.erase(std::string(identity_id));
  }
  Status written = write_file(*known, changed);
  if (written.ok() || !folder) known->folders = std::move(changed);
  return written;
}

std::shared_ptr<ExchangeFolders> load_exchange_folders(const std::filesystem::path &app_data) {
  std::filesystem::path file = app_data / kRegistryFileName;
  auto read = read_file_limited(file, kMaxRegistryFileBytes);
  // A missing file passes no reason on, so the first save has no old file to set aside.
  if (read.ok() && read->missing)
    return std::make_shared<ExchangeFolders>(file, ExchangeFolderRegistry{});
  std::string reason;
  if (read.ok()) {
    auto folders = read_exchange_folder_registry(as_text(read->bytes));
    if (folders.ok()) return std::make_shared<ExchangeFolders>(file, std::move(folders).value());
    reason = folders.error();
  } else {
    reason = read.error();
  }
  QLOG_WARN(kTarget,
            "the exchange folder registry {} cannot be used ({}); starting without exchange "
            "folders, the file is kept as {}.bad",
            file.string(), reason, kRegistryFileName);
  // Passing the reason is what makes the first save rename the old file.
  return std::make_shared<ExchangeFolders>(file, ExchangeFolderRegistry{}, reason);
}

Status check_identity_id(std::string_view identity_id) {
  if (identity_id.empty() || identity_id.size() > kMaxIdentityIdBytes ||
      has_control_character(identity_id))
    return make_error("invalid identity id");
  return Status();
}

ExchangeFolderInfo describe_exchange_folder(const std::filesystem::path &path) {
  // The last component of the path as written, trailing separators aside; none for the root.
  std::string text = path.native();
  // A view into `text`, so `name` has to be copied out of it before `text` is moved into the
  // result. "/home/a/docs//" is trimmed to "/home/a/docs" and gives "docs".
  std::string_view trimmed = text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string name;
  if (trimmed != "/") {
    size_t slash = trimmed.rfind('/');
    name = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  }
  std::error_code ec;
  bool available = std::filesystem::is_directory(path, ec);
  return ExchangeFolderInfo{std::move(name), std::move(text), available && !ec};
}

Result<std::filesystem::path> canonical_folder(const std::filesystem::path &path) {
  // With a null buffer realpath allocates the result, which must be freed here after the copy. It
  // accepts files as well as folders, so callers that need a folder check that separately.
  char *real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return make_error(os_error_text(errno));
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

Result<std::filesystem::path> resolve_exchange_folder(const ExchangeFolders &folders,
                                                      std::string_view identity_id) {
  auto stored = folders.lookup(identity_id);
  if (!stored) return make_error("No exchange folder is set up.");
  // Resolved anew on each call, so a folder deleted or replaced after it was picked is noticed
  // here.
  auto real = canonical_folder(*stored);
  if (!real.ok())
    return make_error("The exchange folder " + stored->string() + " is not there any more.");
  std::error_code ec;
  if (!std::filesystem::is_directory(*real, ec))
    return make_error(stored->string() + " is not a folder.");
  return real;
}

Result<std::optional<ExchangeFolderInfo>> exchange_folder_info(const ExchangeFolders &folders,
                                                               std::string_view identity_id) {
  QUELT_CHECK(check_identity_id(identity_id));
  auto stored = folders.lookup(identity_id);
  // Having no folder is a successful, empty answer here, whereas resolve_exchange_folder makes it
  // an error.
  if (!stored) return std::optional<ExchangeFolderInfo>();
  return std::optional<ExchangeFolderInfo>(describe_exchange_folder(*stored));
}

Status forget_exchange_folder(ExchangeFolders &folders, std::string_view identity_id) {
  QUELT_CHECK(check_identity_id(identity_id));
  return folders.save(identity_id, std::nullopt);
}

}  // namespace quelt::files
