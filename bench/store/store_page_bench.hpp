// The local stores through the page of the running shell (headless Chromium): a page commits a
// large entry set with one `store_call` write and reads it back with one getEntryRows, and
// measures small reads, each call sent as the page sends it (a store frame in Base64 text
// through the page's IPC global, the Base64 reply decoded to bytes). Beside each figure the
// same frames through the body of `store_call` alone, without the browser.
#pragma once

#include <filesystem>

namespace quelt::bench {

// Prints the section; false when the shell or its page failed.
bool run_store_page(const std::filesystem::path &folder, int rounds);

}  // namespace quelt::bench
