// The bodies of the exchange file commands, from their decoded arguments or raw request body to
// the reply: the identity and its folder are checked first, then the file work runs.
#pragma once

#include <string_view>

#include "base/bytes.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"
#include "files/exchange_folders.hpp"
#include "files/records.hpp"

namespace quelt::files {

// The request of exchange_read and exchange_write: a store frame whose head is a FileHeader
// (an object with `identityId` and `path`, or an array of the two), and its payload. The
// frame's, the head's and the identity's errors, in this order.
struct FileHeaderFrame {
  FileHeader header;
  Bytes payload;
};
Result<FileHeaderFrame> decode_file_header_frame(ByteView body);

// exchange_list: a JSON array of ExchangeEntry.
Result<json_io::OrderedJson> exchange_list(const ExchangeFolders &folders,
                                           std::string_view identity_id);
// exchange_read: a store frame with the head {name, size} and the file's bytes.
Result<Bytes> exchange_read(const ExchangeFolders &folders, ByteView body);
Status exchange_write(const ExchangeFolders &folders, ByteView body);
Status exchange_remove(const ExchangeFolders &folders, std::string_view identity_id,
                       std::string_view path);

}  // namespace quelt::files
