/*
 * Turns a request into a response by checking host and method, then either rendering the
 * needs-update page or mapping the URL path to a file of the active build. The path is decoded,
 * checked and split into components before the file system is touched, and the components are
 * opened relative to the build folder's descriptor. Paths that match no file and have no extension
 * fall back to the root index.html. Serving for the main window wraps this with one snapshot of
 * root and launch, so the page is credited to the launch it came from.
 */
#include "web_bundle/app_scheme.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "base/url/percent_encode.hpp"
#include "base/utf8_valid.hpp"
#include "web_bundle/build_file.hpp"
#include "web_bundle/needs_update_page.hpp"
#include "web_bundle/path_text.hpp"

namespace quelt::web_bundle {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::scheme";
// 1 GiB; a served file is read into memory whole, so its size needs a bound.
constexpr std::size_t kServedFileLimit = std::size_t(1) << 30;

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The components of the decoded path below the build folder; nothing when one could leave it.
std::optional<std::vector<std::string>> parts_below(std::string_view decoded) {
  while (!decoded.empty() && decoded.front() == '/') decoded.remove_prefix(1);
  // A backslash right after the leading slashes starts a root ("\x", "\\server\share").
  if (!decoded.empty() && decoded.front() == '\\') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is inclusive because `end` may equal the size, after which `start` passes it and the
  // loop ends. "/a//./b.js" gives "a" and "b.js"; "/" gives an empty list, which stands for the
  // build folder itself.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = decoded.size();
    std::string_view part = decoded.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // A parent step is refused rather than resolved, even where it would stay inside, as in
      // "a/../b". A colon is refused anywhere in a component, which covers drive prefixes such as
      // "C:".
      if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
      out.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

// The path and the system's error text go to the log only; the page gets a fixed 500 text.
ContentResponse read_error(const std::string &what, const std::string &error) {
  QLOG_ERROR(kTarget, "reading {}: {}", what, error);
  return static_app_response(500, "read error");
}

}  // namespace

ContentResponse static_app_response(std::uint16_t status, std::string_view text) {
  ContentResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = to_bytes(text);
  return r;
}

std::string content_type_for(std::string_view path) {
  // The extension is lowered before the lookup, so "LOGO.PNG" is sent as image/png. An unlisted or
  // missing extension ends as application/octet-stream.
  std::string ext(extension_of(last_segment(path)));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTable[] = {{"js", "text/javascript; charset=utf-8"},
                                     {"mjs", "text/javascript; charset=utf-8"},
                                     {"md", "text/markdown; charset=utf-8"},
                                     {"htm", "text/html; charset=utf-8"},
                                     {"html", "text/html; charset=utf-8"},
                                     {"css", "text/css; charset=utf-8"},
                                     {"json", "application/json"},
                                     {"map", "application/json"},
                                     {"svg", "image/svg+xml"},
                                     {"wasm", "application/wasm"},
                                     {"webmanifest", "application/manifest+json"},
                                     // Other common web types.
                                     {"png", "image/png"},
                                     {"jpg", "image/jpeg"},
                                     {"jpeg", "image/jpeg"},
                                     {"gif", "image/gif"},
                                     {"webp", "image/webp"},
                                     {"avif", "image/avif"},
                                     {"ico", "image/x-icon"},
                                     {"bmp", "image/bmp"},
                                     {"woff", "font/woff"},
                                     {"woff2", "font/woff2"},
                                     {"ttf", "font/ttf"},
                                     {"otf", "font/otf"},
                                     {"txt", "text/plain"},
                                     {"xml", "text/xml"},
                                     {"csv", "text/csv"},
                                     {"pdf", "application/pdf"},
                                     {"zip", "application/zip"},
                                     {"mp3", "audio/mpeg"},
                                     {"wav", "audio/wav"},
                                     {"ogg", "audio/ogg"},
                                     {"mp4", "video/mp4"},
                                     {"webm", "video/webm"}};
  for (const auto &e : kTable)
    if (e.ext == ext) return std::string(e.type);
  return "application/octet-stream";
}

ContentResponse serve_app_request(const WebRoot &root, const ContentRequest &request,
                                  std::uint8_t ui_language) {
  UrlParts url = split_url(request.url);
  if (!url.host || (*url.host != "quelt.localhost" && *url.host != "localhost"))
    return static_app_response(404, "unknown host");
  if (request.method != "GET" && request.method != "HEAD")
    return static_app_response(405, "method not allowed");
  const bool head = request.method == "HEAD";
  const std::string &p = url.path;

  if (const auto *u = std::get_if<UpdateRequired>(&root)) {
    // Page-like paths get the update page, so "/", "/settings" and "/index.html" all show it,
    // while "/app.js" gets 404 instead of HTML in place of a script.
    bool page = extension_of(last_segment(p)).empty() || (p.size() >= 5 && p.ends_with(".html"));
    if (!page) return static_app_response(404, "not found");
    ContentResponse r;
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.body = to_bytes(render_needs_update_page(u->minBuild, u->error, ui_language));
    return r;
  }

  const auto &b = std::get<WebBuild>(root);
  if (p == "/hosted-apps-sw.js" || p == "/sw.js")
    return static_app_response(404, "service workers are disabled in the desktop app");
  // Decoding must come before the split, so that escaped dots and slashes are judged as what they
  // stand for: "/%2e%2e/x" becomes "/../x" and is answered with 403. A NUL is refused because it
  // would end the name early in a C string call.
  std::string decoded = url::percent_decode(p);
  if (!is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos)
    return static_app_response(403, "forbidden");
  auto parts = parts_below(decoded);
  if (!parts) return static_app_response(403, "forbidden");
  // Everything below the build folder is opened without following links (see build_file.hpp).
  UniqueFd folder(::open(b.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return read_error(b.dir.string(), os_error_text(errno));
  auto entry = open_beneath(folder.get(), *parts);
  if (!entry.ok()) return read_error(decoded, entry.error());
  // A folder is answered with its own index.html. The name is added to `parts` so that `served`
  // below names the file really opened.
  if (entry->kind == EntryKind::folder) {
    parts->push_back("index.html");
    entry = open_beneath(folder.get(), *parts);
    if (!entry.ok()) return read_error(decoded, entry.error());
  }
  std::string served = parts->empty() ? std::string() : parts->back();
  // A missing name with an extension is a plain 404, so a lost script is not answered with HTML.
  // One without, such as "/chat/42", is taken for a route inside the page and gets the root
  // index.html. A folder lacking its index.html also ends in 404, since `served` is then
  // "index.html".
  if (entry->kind != EntryKind::file) {
    if (!extension_of(served).empty()) {
      QLOG_DEBUG(kTarget, "404 {}", request.url);
      return static_app_response(404, "not found");
    }
    served = "index.html";
    entry = open_beneath(folder.get(), std::vector<std::string>{served});
    if (!entry.ok()) return read_error(served, entry.error());
    // A build without its root index.html cannot show any route, so this is reported as a read
    // error (500), not as a missing page.
    if (entry->kind != EntryKind::file) return read_error(served, os_error_text(ENOENT));
  }
  // Reads from the descriptor already opened and checked, so replacing the path in between cannot
  // switch the file.
  auto bytes = read_fd_limited(entry->fd.get(), kServedFileLimit);
  if (!bytes.ok()) return read_error((b.dir / served).string(), bytes.error());
  ContentResponse r;
  // The type follows the file served, not the URL: "/chat/42" is sent as text/html.
  r.headers.emplace_back("Content-Type", content_type_for(served));
  r.headers.emplace_back("Cache-Control", "no-cache");
  // HEAD goes through the same open and read, so it reports the same errors as GET and drops just
  // the body.
  if (!head) r.body = std::move(*bytes);
  return r;
}

ContentResponse serve_main_request(ActiveWeb &active, const ContentRequest &request,
                                   std::uint8_t ui_language) {
  // Root and launch are taken once, together. If launch 4 begins while a request of launch 3 is
  // being served, the mark below still says 3, and claim_boot_report does not take that page for
  // the new one.
  RootSnapshot snap = active.snapshot();
  ContentResponse r = serve_app_request(snap.root, request, ui_language);
  // The needs-update page is HTML too, but it is no build that booted, so it must not count as
  // served. Scripts and images do not count either.
  if (r.status == 200 && std::holds_alternative<WebBuild>(snap.root)) {
    const std::string *type = r.header("Content-Type");
    if (type && type->starts_with("text/html")) active.mark_served(snap.launch);
  }
  return r;
}

}  // namespace quelt::web_bundle
