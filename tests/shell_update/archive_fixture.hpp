// Gzip-compressed tar archives for tests, written with libarchive: files, folders and links with
// any name, so that refused archives can be made as easily as good ones.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace quelt::shell_update::testing {

struct ArchiveEntry {
  enum Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  std::string content;  // file content, or the link target
  Kind kind = File;
  int mode = 0644;
};

inline Bytes make_tar_gz(const std::vector<ArchiveEntry> &entries) {
  Bytes out(64 << 20);
  size_t used = 0;
  archive *a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto &e : entries) {
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    if (e.kind == ArchiveEntry::Folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (e.kind == ArchiveEntry::Symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.kind == ArchiveEntry::Hardlink) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A program folder's content: a shell program that writes "<version>" to the file named by
// QUELT_TEST_STARTED (when set), the relay program, a web build, the version file and the
// marker that lists the top-level entries.
inline std::vector<ArchiveEntry> program_entries(const std::string &version) {
  return {
      {"./", "", ArchiveEntry::Folder, 0755},
      {"./quelt-desktop",
       "#!/bin/sh\n[ -n \"$QUELT_TEST_STARTED\" ] && echo " + version +
           " > \"$QUELT_TEST_STARTED.tmp\" && mv \"$QUELT_TEST_STARTED.tmp\" "
           "\"$QUELT_TEST_STARTED\"\nexit 0\n",
       ArchiveEntry::File, 0755},
      {"./quelt-mcp", "#!/bin/sh\nexit 0\n", ArchiveEntry::File, 0755},
      {"./quelt/", "", ArchiveEntry::Folder, 0755},
      {"./quelt/index.html", "<p>" + version + "</p>", ArchiveEntry::File, 0644},
      {"./quelt/" + version + ".txt", version, ArchiveEntry::File, 0644},
      {"./.quelt-version", version + "\n", ArchiveEntry::File, 0644},
      {"./.quelt-program", "quelt-desktop\nquelt-mcp\nquelt\n.quelt-version\n", ArchiveEntry::File,
       0644},
  };
}

// Every file below `folder` with its content, as "name=content" lines in name order.
inline std::string folder_listing(const std::filesystem::path &folder) {
  std::vector<std::string> lines;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
    auto name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      lines.push_back(name + "/");
    } else if (!entry.is_regular_file()) {
      lines.push_back(name + " (not a file)");  // a FIFO is not opened: that would wait
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      lines.push_back(name + "=" + s.str());
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto &line : lines) out += line + "\n";
  return out;
}

}  // namespace quelt::shell_update::testing
