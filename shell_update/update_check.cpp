/*
 * Runs the shell update check from the channel lookup to an artifact held in memory, and tells the
 * page what was found. check_and_download_shell_update claims the shared busy flag, stamps the
 * check time, asks the updater about the channel's release document and stores either an available
 * version or a ready download in the shared state. shell_update_check wraps it for background
 * callers and ends early on a known update or a recent check. The state's locks are held briefly
 * and not across the updater's work.
 */
#include "shell_update/update_check.hpp"

#include "base/log.hpp"
#include "base/url/url.hpp"
#include "shell_update/update_channel.hpp"

namespace quelt::shell_update {

namespace {

// Clears the busy flag when the check ends, whichever way it ends.
struct BusyRelease {
  std::atomic<bool> &busy;
  ~BusyRelease() { busy.exchange(false); }
};

}  // namespace

// Joins with plain slashes, so a base that ends in a slash would give a double one.
std::string release_document_url(const std::string &base, const std::string &channel) {
  return base + "/" + channel + "/latest.json";
}

Result<ShellCheckOutcome> check_and_download_shell_update(const UpdateHost &host) {
  ShellUpdates &state = *host.state;
  // exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
  // callers just one goes on. BusyRelease must come after this test: made earlier, it would let a
  // refused caller clear the running check's flag.
  if (state.busy.exchange(true)) return ShellCheckOutcome(Busy{});
  BusyRelease release_busy{state.busy};
  *state.last_check.lock() = state.now();

  if (!host.app_data_dir) return make_error("the app data folder is not known");
  QUELT_TRY(app_data, host.app_data_dir());
  const std::string channel = read_update_channel(app_data);
  const std::string address = release_document_url(host.release_base, channel);
  // Parsed only to reject a malformed address before the updater is asked; the updater still gets
  // the text.
  if (auto parsed = url::parse(address); !parsed.ok())
    return make_error("update URL: " + parsed.error());
  if (!host.updater) return make_error("the updater plug-in is not available");

  QUELT_TRY(found, host.updater->check(address, host.version));
  if (!found) {
    QLOG_INFO(kLogTarget, "shell {} is current ({} channel)", host.version, channel);
    return ShellCheckOutcome(UpToDate{});
  }
  Release release = std::move(*found);
  // Copied because release is moved into the ready slot below, while the result still needs the
  // version.
  const std::string version = release.version;

  const bool portable = host.portable && host.portable();
  if (portable || !host.updater->can_install()) {
    QLOG_INFO(kLogTarget, "shell update {} available ({} channel); {}, not downloading", version,
              channel, portable ? "portable" : "managed elsewhere");
    *state.available.lock() = version;
    return ShellCheckOutcome(Available{version});
  }

  QLOG_INFO(kLogTarget, "shell update {} available ({} channel), downloading", version, channel);
  QUELT_TRY(artifact, host.updater->download(release));
  QLOG_INFO(kLogTarget, "shell update {} downloaded and verified ({} bytes)", version,
            artifact.size());
  {
    // One lock covers the reset and the store, so no other holder of the lock sees the slot empty
    // in between.
    auto ready = state.ready.lock();
    ready->reset();
    *ready = ReadyUpdate{std::move(release), std::move(artifact)};
  }
  return ShellCheckOutcome(Ready{version});
}

void announce(const UpdateHost &host, const KnownUpdate &known) {
  if (auto *ready = std::get_if<Ready>(&known))
    call_page_hook(host.eval_in_main, kReadyHook, ready->version);
  else
    call_page_hook(host.eval_in_main, kAvailableHook, std::get<Available>(known).version);
}

void shell_update_check(const UpdateHost &host) {
  if (auto known = shell_update_state(*host.state)) {
    announce(host, *known);
    return;
  }
  {
    ShellUpdates &state = *host.state;
    auto last_check = state.last_check.lock();
    if (*last_check) {
      // The cast drops fractions: 21599.9 seconds count as 21599 and skip the check, 21600 let it
      // run. A failed check has set the stamp too, so it also waits out the interval.
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(state.now() - **last_check);
      if (elapsed < kCheckInterval) return;
    }
  }
  auto outcome = check_and_download_shell_update(host);
  if (!outcome.ok()) {
    QLOG_WARN(kLogTarget, "shell update check failed: {}", outcome.error());
    return;
  }
  if (auto *ready = std::get_if<Ready>(&*outcome))
    announce(host, KnownUpdate(*ready));
  else if (auto *available = std::get_if<Available>(&*outcome))
    announce(host, KnownUpdate(*available));
}

}  // namespace quelt::shell_update
