/*
 * Answers a request for one of two fixed files: it checks the method, matches the path, finds the
 * active build and reads the file, and a step that fails ends in a short plain-text answer. The
 * path is compared with two literal names before it is joined to the build's folder, so the
 * request picks between those names and cannot form another.
 */
#include "web_bundle/relay_files.hpp"

#include <cerrno>

#include "base/file_io.hpp"
#include "base/log.hpp"

namespace quelt::web_bundle {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::relay";
// The file is held in memory as a whole, so its size is bounded.
constexpr std::size_t kRelayFileLimit = 16 * 1024 * 1024;
}  // namespace

ContentResponse relay_static_response(std::uint16_t status, std::string_view text) {
  ContentResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

ContentResponse serve_relay_file(const WebRoot &root, const ContentRequest &request) {
  if (request.method != "GET" && request.method != "HEAD")
    return relay_static_response(405, "method not allowed");
  const std::string path = split_url(request.url).path;
  const bool script = path == "/foreign-frame.js";
  if (!script && path != "/foreign-frame.html") return relay_static_response(404, "not found");
  // The root may hold something other than a build; then there is no folder to read from, and the
  // answer is 503, not 404.
  const auto *b = std::get_if<WebBuild>(&root);
  if (!b) return relay_static_response(503, "Quelt needs an update");
  // The leading '/' has to go: joining a path that starts with one would drop the folder.
  auto file_path = b->dir / path.substr(1);
  auto file = read_file_limited(file_path, kRelayFileLimit, LastLink::follow);
  if (!file.ok() || file->missing) {
    // A missing file counts as a successful read with `missing` set and has no error text, so the
    // log line takes the text of ENOENT.
    QLOG_WARN(kTarget, "relay file {}: {}", file_path.string(),
              file.ok() ? os_error_text(ENOENT) : file.error());
    return relay_static_response(404, "not found");
  }
  ContentResponse r;
  if (script) {
    r.headers = {{"Content-Type", "text/javascript; charset=utf-8"},
                 {"Cache-Control", "no-cache"},
                 {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"}};
  } else {
    r.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-cache"},
        {"Content-Security-Policy",
         "frame-ancestors http://quelt.localhost http://*.queltapp.localhost; object-src 'none'; "
         "base-uri 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"}};
  }
  // HEAD goes through the same read, so its status and headers match those of GET.
  if (request.method == "GET") r.body = std::move(file->bytes);
  return r;
}

}  // namespace quelt::web_bundle
