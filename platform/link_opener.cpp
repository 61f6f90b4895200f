#include "platform/link_opener.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.hpp"

namespace quelt::platform {

LinkOpener default_link_opener() {
  LinkOpener opener;
#ifdef QUELT_TEST_BUILD
  if (const char *fake = std::getenv("QUELT_LINK_OPENER"); fake && *fake) opener.program = fake;
#endif
  return opener;
}

Status open_link_with(const LinkOpener &opener, std::string_view link) {
  // An argument cannot hold a NUL byte; cutting the link there would open something else.
  if (link.find('\0') != std::string_view::npos) return make_error(std::strerror(EINVAL));

  ProgramRun run;
  run.argv = {opener.program, std::string(link)};
  run.time_limit = opener.wait_limit;
  // Still running at the limit: it has the link (some openers run the handler in the
  // foreground). It is reaped whenever it ends.
  run.end_at_time_limit = false;
  QUELT_TRY(ended, run_program(run));
  if (ended.timed_out || ended.exit_status == 0) return {};
  return make_error(std::string(kNoAppForLink));
}

Status open_link_with_os(std::string_view link) {
  return open_link_with(default_link_opener(), link);
}

}  // namespace quelt::platform
