/*
 * Looks for the marker file beside the running executable; the error_code form of the check turns
 * a failed lookup into false instead of an exception.
 */
#include "shell_update/portable.hpp"

#include "platform/folders.hpp"

namespace quelt::shell_update {

bool is_portable_folder(const std::filesystem::path &program_folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(program_folder / kPortableMarker, ec);
}

bool is_portable() {
  auto folder = platform::executable_dir();
  return folder.ok() && is_portable_folder(*folder);
}

}  // namespace quelt::shell_update
