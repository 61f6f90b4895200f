/*
 * Parses URL text into a Url and writes it out again. parse cleans the input and runs a state
 * machine over its code points: states collect text in a shared buffer and, at a delimiter, store
 * the finished part and choose the next state. Stepping the pointer back lets the next state see
 * the same code point again. Parts that a relative reference leaves out are taken from the base.
 * The accessors build their text from the stored parts, except that the origin of a blob URL is
 * found by parsing its path.
 */
#include "base/url/url.hpp"

#include <fmt/format.h>

#include "base/url/host.hpp"
#include "base/url/percent_encode.hpp"
#include "base/url/utf8.hpp"

namespace quelt::url {
namespace {

// Marks the end of the input; it lies far above 0x10FFFF, the largest code point, so no character
// equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

// Where the parser stands. Some states, such as PathOrAuthority, store nothing and only decide
// from the next slashes which way to go.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Accepts "C|" as well as "C:". The Path state rewrites the first form to the second, which is why
// stored segments are tested with the normalized check below.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The code points from `at` on begin with a drive letter that ends there or before '/', '\\',
// '?' or '#'.
bool starts_with_windows_drive_letter(std::u32string_view s, std::ptrdiff_t at) {
  if (at < 0 || static_cast<std::size_t>(at) + 2 > s.size()) return false;
  s.remove_prefix(static_cast<std::size_t>(at));
  if (!is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `s` is folded, so `lower` must already be in lower case.
bool equals_ignore_case(std::u32string_view s, std::u32string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}
// Segments keep their escapes while they are collected, so the escaped spelling of a dot has to be
// matched here as well.
bool is_single_dot(std::u32string_view s) {
  return s == U"." || equals_ignore_case(s, U"%2e");
}
bool is_double_dot(std::u32string_view s) {
  return s == U".." || equals_ignore_case(s, U".%2e") || equals_ignore_case(s, U"%2e.") ||
         equals_ignore_case(s, U"%2e%2e");
}

void shorten_path(Url &url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Removes leading and trailing C0 controls and spaces, then every tab and newline.
std::u32string preprocess(std::string_view input) {
  std::u32string cps = utf8_decode(input);
  size_t begin = 0, end = cps.size();
  while (begin < end && cps[begin] <= 0x20) ++begin;
  while (end > begin && cps[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  // The positions used in parse refer to this cleaned text, so a tab in the middle of "http" is
  // gone before the scheme is read.
  for (size_t i = begin; i < end; ++i) {
    const char32_t c = cps[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  return out;
}

Error empty_host() {
  return make_error("empty host");
}
Error invalid_port() {
  return make_error("invalid port number");
}

}  // namespace

// Special schemes read '\\' as '/', need a host (except "file") and have it parsed as a domain or
// address. The comparison is case-sensitive; parse lower-cases the scheme before it is stored.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  // "file" is special too but has no default port.
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

// `base` may be null, and then input without a scheme fails. Errors return at once, so a caller
// does not get a half-filled Url.
Result<Url> parse(std::string_view raw_input, const Url *base) {
  if (raw_input.size() > std::size_t{0xFFFFFFFF})
    return make_error("URLs more than 4 GB are not supported");
  const std::u32string input = preprocess(raw_input);
  const std::u32string_view in(input);
  // Signed, because the pointer drops to -1 when a state wants the first code point read again.
  const auto size = static_cast<std::ptrdiff_t>(input.size());

  Url url;
  State state = State::SchemeStart;
  // Shared by the states that collect text. It is cleared when a part is stored, or its text would
  // run into the next part.
  std::u32string buffer;
  // After an '@' a host must follow; inside brackets a ':' belongs to an IPv6 address and starts
  // no port; the first ':' in the credentials ends the user name.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  auto remaining_starts_with = [&](std::ptrdiff_t pointer, char32_t c) {
    return pointer + 1 < size && in[pointer + 1] == c;
  };
  auto host_from_buffer = [&]() -> Result<std::string> {
    return parse_host(utf8_encode(buffer), !url.is_special());
  };
  auto take_base_authority = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };
  // '?' starts the query, '#' the fragment; false for any other code point.
  auto start_query_or_fragment = [&](char32_t c) {
    if (c == '?') {
      // Set to empty, not left unset: a bare '?' then survives in href, and the Query state has a
      // string to append to.
      url.query = "";
      state = State::Query;
      return true;
    }
    if (c == '#') {
      url.fragment = "";
      state = State::Fragment;
      return true;
    }
    return false;
  };
  // A reference without its own path, or with a relative one: the base's path and query, then
  // `c` decides what follows (a new query, a fragment, or a path that goes on from the base's).
  auto continue_base_path = [&](char32_t c, std::ptrdiff_t &pointer) {
    url.path = base->path;
    url.query = base->query;
    if (start_query_or_fragment(c)) return;
    if (c != kEof) {
      // The reference has a path of its own, so the base's query is dropped and its last segment
      // gives way: "c" against "/a/b?q" gives "/a/c". A drive letter replaces the base's whole
      // path.
      url.query.reset();
      if (url.scheme == "file" && starts_with_windows_drive_letter(in, pointer))
        url.path.clear();
      else
        shorten_path(url);
      state = State::Path;
      --pointer;
    }
  };

  // There is no end condition here because the end of the input is itself passed to a state, as
  // kEof, so that pending text gets stored.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = pointer < size ? in[pointer] : kEof;
    // Worked out anew on each turn, since the scheme is filled in while the loop runs.
    const bool special = url.is_special();
    const bool slashlike = c == '/' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = utf8_encode(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
            // With a base of the same scheme, "http:b" is still a relative reference unless "//"
            // follows.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer, '/')) {
            state = State::PathOrAuthority;
            // Steps over the slash that was just looked at.
            ++pointer;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::NoScheme;
          // The loop's increment brings this to 0, so the whole input is read again as a relative
          // reference.
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return make_error("relative URL without a base");
        // An opaque path has no segments to resolve against, so the only reference it allows is a
        // fragment.
        if (base->has_opaque_path && c != '#')
          return make_error("relative URL with a cannot-be-a-base base");
        if (base->has_opaque_path) {
          url.scheme = base->scheme;
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else {
          state = base->scheme == "file" ? State::File : State::Relative;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(pointer, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        // Asked again instead of using `special`, which was worked out before the line above set
        // the scheme.
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          take_base_authority();
          continue_base_path(c, pointer);
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          take_base_authority();
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(pointer, '/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form: "u@v@h" gives the user name "u%40v" and the host "h".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first ':' separates; later ones belong to the password and are escaped.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password : url.username, b,
                                  EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return empty_host();
          // Only now is it certain that no further '@' comes, so the buffered text is the host and
          // perhaps a port. The pointer goes back over it for the Host state, with 1 more to make
          // up for the loop's increment.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return empty_host();
          QUELT_TRY(host, host_from_buffer());
          url.host = std::move(host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          --pointer;
          if (special && buffer.empty()) return empty_host();
          QUELT_TRY(host, host_from_buffer());
          url.host = std::move(host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || slashlike || c == '?' || c == '#') {
          // A ':' with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long run of digits stops here before 32 bits can
              // overflow.
              if (port > 65535) return invalid_port();
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return invalid_port();
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          continue_base_path(c, pointer);
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(in, pointer) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            QUELT_TRY(host, host_from_buffer());
            url.host = host == "localhost" ? std::string() : std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || slashlike || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // When ".." ends the path, an empty segment keeps the closing slash: "/a/b/.." becomes
            // "/a/". Before a slash nothing is added, as the next segment follows.
            if (!slashlike) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slashlike) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(utf8_encode(buffer));
          }
          buffer.clear();
          start_query_or_fragment(c);
        } else {
          // The buffer holds the segment already percent-encoded, one code unit per char32_t.
          std::string encoded;
          // '%' is not in the Path set, so "%2e" reaches the dot tests as it was written.
          percent_encode_append(encoded, c, EncodeSet::Path);
          for (unsigned char b : encoded) buffer.push_back(b);
        }
        break;

      case State::OpaquePath:
        if (!start_query_or_fragment(c) && c != kEof)
          percent_encode_append(url.opaque_path, c, EncodeSet::C0Control);
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The two sets differ only in the apostrophe, which is escaped for special schemes.
          const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t b : buffer) percent_encode_append(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_append(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // A state that wants the end of the input handled by the next state steps the pointer back, so
    // the loop stops only when one leaves it at the end.
    if (pointer >= size) break;
  }
  return url;
}

// Rebuilds the text from the stored parts, which parse has already escaped, so nothing is escaped
// here.
std::string Url::href() const {
  std::string out = scheme + ":";
  // A host that is present but empty still gets its "//"; only an absent one leaves it out.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    // Without this the text would start with "//" after the scheme and read back as a host.
    // "a:/.//b" has the segments "" and "b", and the added "/." gives the same text again.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto &segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::host_and_port() const {
  if (!host) return {};
  if (!port) return *host;
  return fmt::format("{}:{}", *host, *port);
}

// An absent host and an empty one both give empty text.
std::string Url::hostname() const {
  return host.value_or(std::string());
}

std::string Url::origin() const {
  if (scheme == "blob") {
    std::string path_text;
    if (has_opaque_path) {
      path_text = opaque_path;
    } else {
      for (const auto &segment : path) path_text += "/" + segment;
    }
    auto inner = parse(path_text);
    if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or(std::string());
    if (port) out += fmt::format(":{}", *port);
    return out;
  }
  // File URLs and the remaining schemes all give this same text, so two equal results of "null" do
  // not show a shared origin.
  return "null";
}

}  // namespace quelt::url
