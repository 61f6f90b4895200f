// The exchange-folder registry file (exchange-folders.json): any text reads or is refused
// plainly, and the file text written for a registry that was read reads back to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/exchange_folders.hpp"
#include "files/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quelt::files;
  auto registry =
      read_exchange_folder_registry(std::string_view(reinterpret_cast<const char *>(data), size));
  if (!registry) return 0;
  const std::string text = ExchangeFolders::file_text(*registry);
  auto again = read_exchange_folder_registry(text);
  if (!again || *again != *registry) {
    std::fprintf(stderr, "the written registry does not read back the same:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
