/*
 * Asks an external query program which application handles a URL scheme and reduces its exit
 * status and output to yes, no or unknown. The scheme is checked before anything is started.
 */
#include "platform/scheme_handler.hpp"

#include <cstdlib>

#include "platform/child_process.hpp"

namespace quelt::platform {

SchemeQuery default_scheme_query() {
  SchemeQuery query;
#ifdef QUELT_TEST_BUILD
  if (const char *fake = std::getenv("QUELT_XDG_MIME"); fake && *fake) query.program = fake;
#endif
  return query;
}

namespace {

// RFC 3986: a letter, then letters, digits, '+', '-' and '.'.
bool valid_scheme(std::string_view scheme) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !letter(scheme.front())) return false;
  for (char c : scheme)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

std::optional<bool> scheme_has_handler(const SchemeQuery &query, std::string_view scheme) {
  // The scheme becomes part of an argument, so names with a space, a slash or a NUL stop here as
  // unknown.
  if (!valid_scheme(scheme)) return std::nullopt;
  ProgramRun run;
  run.argv = {query.program, "query", "default", "x-scheme-handler/" + std::string(scheme)};
  run.time_limit = query.wait_limit;
  run.output_limit = 4096;
  auto ended = run_program(run);
  // No usable exit status means no answer, which callers must be able to tell from a definite
  // "no".
  if (!ended.ok() || ended->timed_out || !ended->exit_status) return std::nullopt;
  if (*ended->exit_status != 0) return false;
  // Exit status 0 with blank output still means that no application is named.
  return ended->output.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace quelt::platform
