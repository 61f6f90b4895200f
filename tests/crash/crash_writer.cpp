// The writer that the crash-consistency tests kill: it writes one kind of data in a loop,
// version after version, and prints "done <n>" (flushed) once version n is reported written.
// It runs until it is killed.
//   crash_writer store <folder> <first>         write batches into a store of the folder
//   crash_writer <file kind> <folder> <first>   rewrite one small file of the folder
// File kinds: boot-state, ui-language, agent-settings, exchange-registry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/store_frame.hpp"
#include "crash_versions.hpp"
#include "store/store_call.hpp"
#include "store/store_registry.hpp"

namespace {

using namespace quelt;
using namespace quelt::crash_testing;

[[noreturn]] void fail(const std::string &text) {
  std::fprintf(stderr, "crash_writer: %s\n", text.c_str());
  std::exit(2);
}

void report(std::uint64_t n) {
  std::printf("done %llu\n", static_cast<unsigned long long>(n));
  std::fflush(stdout);
}

frame::Json call(const store::StoreRegistryHandle &registry, const frame::Json &head,
                 const quelt::Bytes &payload = {}) {
  auto reply = store::store_call_body(registry, frame::encode_store_frame(head, payload));
  if (!reply) fail(reply.error());
  auto frame = frame::decode_store_frame(*reply);
  if (!frame) fail(frame.error());
  return frame->header;
}

void write_batches(const std::filesystem::path &folder, std::uint64_t first) {
  auto registry = store::new_store_registry(folder);
  const std::int64_t id =
      call(registry, {{"op", "open"}, {"scope", "s"}, {"dbId", "d"}, {"kind", "k"}})
          .get<std::int64_t>();
  std::printf("store %lld\n", static_cast<long long>(id));
  std::fflush(stdout);
  for (std::uint64_t n = first;; ++n) {
    quelt::Bytes payload;
    frame::Json writes = frame::Json::array();
    for (std::size_t i = 0; i < kBatchEntries; ++i) {
      const std::string entry = batch_entry_id(n, i);
      const std::string content = batch_content(n, i);
      writes.push_back({{"op", "insertEntry"},
                        {"id", entry},
                        {"metaJson", "{}"},
                        {"offset", payload.size()},
                        {"length", content.size()},
                        {"contentHash", entry},
                        {"docId", "doc"},
                        {"entryType", "t"},
                        {"createdAt", 1700000000000.0},
                        {"receiptOrder", static_cast<std::int64_t>(n)}});
      payload.insert(payload.end(), content.begin(), content.end());
    }
    writes.push_back({{"op", "setMeta"}, {"key", kLastBatchKey}, {"value", std::to_string(n)}});
    call(registry, {{"op", "write"}, {"store", id}, {"writes", writes}}, payload);
    report(n);
  }
}

void rewrite_file(std::string_view kind, const std::filesystem::path &folder, std::uint64_t first) {
  auto writer = file_writer(kind, folder);
  if (!writer) fail("unknown kind " + std::string(kind));
  for (std::uint64_t n = first;; ++n) {
    if (auto written = writer(n); !written) fail(written.error());
    report(n);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) fail("usage: crash_writer <kind> <folder> <first>");
  const std::string_view kind = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::uint64_t first = std::strtoull(argv[3], nullptr, 10);
  if (kind == "store")
    write_batches(folder, first);
  else
    rewrite_file(kind, folder, first);
}
