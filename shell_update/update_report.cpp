/*
 * Builds the JSON reply of the combined update check. shell_update_report turns a known update or
 * a fresh outcome into a status object, and web_updates_check nests that object beside the web
 * result. The halves treat errors differently: a shell failure becomes data in the reply, while a
 * web failure fails the whole call.
 */
#include "shell_update/update_report.hpp"

#include "base/log.hpp"
#include "shell_update/update_check.hpp"

namespace quelt::shell_update {

namespace {

nlohmann::ordered_json with_version(const char *status, const std::string &version) {
  nlohmann::ordered_json member;
  member["status"] = status;
  member["version"] = version;
  return member;
}

// Announcing and building the member are tied together, so a ready or available status is not
// reported without calling the page hook.
nlohmann::ordered_json announced(const UpdateHost &host, const KnownUpdate &known) {
  announce(host, known);
  if (auto *ready = std::get_if<Ready>(&known)) return with_version("ready", ready->version);
  return with_version("available", std::get<Available>(known).version);
}

}  // namespace

nlohmann::ordered_json shell_update_report(const UpdateHost &host) {
  if (auto known = shell_update_state(*host.state)) return announced(host, *known);
  auto outcome = check_and_download_shell_update(host);
  if (!outcome.ok()) {
    QLOG_WARN(kLogTarget, "shell update check failed: {}", outcome.error());
    nlohmann::ordered_json member;
    member["status"] = "failed";
    member["error"] = outcome.error();
    return member;
  }
  if (std::holds_alternative<Busy>(*outcome)) return nlohmann::ordered_json{{"status", "busy"}};
  if (std::holds_alternative<UpToDate>(*outcome)) return with_version("up-to-date", host.version);
  if (auto *ready = std::get_if<Ready>(&*outcome)) return announced(host, KnownUpdate(*ready));
  // Busy, UpToDate and Ready have returned above, so std::get cannot throw here.
  return announced(host, KnownUpdate(std::get<Available>(*outcome)));
}

Result<nlohmann::ordered_json> web_updates_check(const UpdateHost &host) {
  // Runs before the web half can fail, so its downloads and announcements stand even when the call
  // returns an error and this report is dropped.
  nlohmann::ordered_json shell = shell_update_report(host);
  if (!host.check_web_update) return make_error("web updates are not available");
  QUELT_TRY(web, host.check_web_update());
  nlohmann::ordered_json reply;
  if (web) {
    if (host.push_web_update) host.push_web_update(web->version);
    reply["status"] = "downloaded";
    reply["version"] = web->version;
    reply["buildNumber"] = web->buildNumber;
  } else {
    reply["status"] = "up-to-date";
  }
  // Added last because ordered_json keeps insertion order: the web members come first.
  reply["shell"] = std::move(shell);
  return reply;
}

}  // namespace quelt::shell_update
