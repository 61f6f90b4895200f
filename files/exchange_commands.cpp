/*
 * Carries out the exchange folder commands on decoded input. Each one checks the identity id,
 * resolves it to its folder and only then lists, reads, writes or removes there. Reads and writes
 * get id and path from the head of a binary frame, the others as plain texts.
 */
#include "files/exchange_commands.hpp"

#include <endian.h>

#include <cstring>
#include <string>

#include "base/json_record.hpp"
#include "base/store_frame.hpp"
#include "files/exchange_files.hpp"

namespace quelt::files {

Result<FileHeaderFrame> decode_file_header_frame(ByteView body) {
  QUELT_TRY(frame, frame::decode_store_frame(body));
  // The head is read again from its text, so that a member given twice is seen.
  std::uint32_t head_length = 0;
  // Copied rather than read through a pointer, since the body need not be aligned. The frame was
  // decoded above first, so a body that fails there never gets here.
  std::memcpy(&head_length, body.data(), sizeof head_length);
  head_length = le32toh(head_length);
  // The head follows the four length bytes: 05 00 00 00 means 5, so it fills bytes 4 to 8.
  QUELT_TRY(header, json_io::read_text_as<FileHeader>(as_text(body.subspan(4, head_length))));
  QUELT_CHECK(check_identity_id(header.identity_id));
  return FileHeaderFrame{std::move(header), std::move(frame.payload)};
}

Result<json_io::OrderedJson> exchange_list(const ExchangeFolders &folders,
                                           std::string_view identity_id) {
  QUELT_CHECK(check_identity_id(identity_id));
  QUELT_TRY(folder, resolve_exchange_folder(folders, identity_id));
  QUELT_TRY(entries, list_exchange_folder(folder));
  json_io::OrderedJson out = json_io::OrderedJson::array();
  for (const auto &entry : entries) out.push_back(entry);
  return out;
}

Result<Bytes> exchange_read(const ExchangeFolders &folders, ByteView body) {
  QUELT_TRY(request, decode_file_header_frame(body));
  QUELT_TRY(folder, resolve_exchange_folder(folders, request.header.identity_id));
  QUELT_TRY(file, read_exchange_file(folder, request.header.path));
  frame::Json head = frame::Json::object();
  head["name"] = file.name;
  // The size repeats the payload's length: a file a.txt of 3 bytes gives the name "a.txt" and size
  // 3.
  head["size"] = file.bytes.size();
  return frame::encode_store_frame(head, file.bytes);
}

Status exchange_write(const ExchangeFolders &folders, ByteView body) {
  QUELT_TRY(request, decode_file_header_frame(body));
  QUELT_TRY(folder, resolve_exchange_folder(folders, request.header.identity_id));
  return write_exchange_file(folder, request.header.path, request.payload);
}

Status exchange_remove(const ExchangeFolders &folders, std::string_view identity_id,
                       std::string_view path) {
  // No frame is decoded here, so the id check that decode_file_header_frame makes for reads and
  // writes is made directly.
  QUELT_CHECK(check_identity_id(identity_id));
  QUELT_TRY(folder, resolve_exchange_folder(folders, identity_id));
  return remove_exchange_output(folder, path);
}

}  // namespace quelt::files
