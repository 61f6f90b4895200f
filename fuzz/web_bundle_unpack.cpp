// The web-bundle unpacker over any archive bytes: it unpacks or fails plainly, and whatever it
// leaves is plain folders and files below the target folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "web_bundle/bundle_archive.hpp"

namespace fs = std::filesystem;

namespace {

// One scratch folder per process (below TMPDIR; a memory file system makes the runs faster):
// the archive, and the folder it unpacks into. Removed when the process exits.
struct Scratch {
  fs::path path = fs::temp_directory_path() / ("quelt-fuzz-unpack-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path &scratch() {
  static const Scratch folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const fs::path zip = scratch() / "bundle.zip";
  const fs::path target = scratch() / "out";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  (void)quelt::web_bundle::read_raw_entry_names(zip);
  (void)quelt::web_bundle::unpack_bundle(zip, target);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    for (auto it = fs::recursive_directory_iterator(target, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto status = it->symlink_status();
      if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
        std::fprintf(stderr, "the unpacker left %s\n", it->path().c_str());
        std::abort();
      }
    }
  }
  // Anything the unpacker wrote beside the target would show up in the scratch folder.
  for (const auto &entry : fs::directory_iterator(scratch())) {
    if (entry.path() != zip && entry.path() != target) {
      std::fprintf(stderr, "the unpacker wrote %s outside its target\n", entry.path().c_str());
      std::abort();
    }
  }
  fs::remove_all(target, ec);
  return 0;
}
