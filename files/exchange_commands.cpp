#include "files/exchange_commands.hpp"

#include <endian.h>

#include <cstring>
#include <string>

#include "base/json_record.hpp"
#include "base/store_frame.hpp"
#include "files/exchange_files.hpp"

namespace quelt::files {

Result<FileHeaderFrame> decode_file_header_frame(ByteView body) {
  auto frame = frame::decode_store_frame(body);
  if (!frame.ok()) return std::move(frame).take_error();
  // The head is read again from its text, so that a member given twice is seen.
  std::uint32_t head_length = 0;
  std::memcpy(&head_length, body.data(), sizeof head_length);
  head_length = le32toh(head_length);
  auto header = json_io::read_text_as<FileHeader>(as_text(body.subspan(4, head_length)));
  if (!header.ok()) return std::move(header).take_error();
  if (Status valid = check_identity_id(header->identity_id); !valid.ok())
    return std::move(valid).take_error();
  return FileHeaderFrame{std::move(header).value(), std::move(frame->payload)};
}

Result<json_io::OrderedJson> exchange_list(const ExchangeFolders &folders,
                                           std::string_view identity_id) {
  if (Status valid = check_identity_id(identity_id); !valid.ok())
    return std::move(valid).take_error();
  auto folder = resolve_exchange_folder(folders, identity_id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto entries = list_exchange_folder(*folder);
  if (!entries.ok()) return std::move(entries).take_error();
  json_io::OrderedJson out = json_io::OrderedJson::array();
  for (const auto &entry : *entries) out.push_back(entry);
  return out;
}

Result<Bytes> exchange_read(const ExchangeFolders &folders, ByteView body) {
  auto request = decode_file_header_frame(body);
  if (!request.ok()) return std::move(request).take_error();
  auto folder = resolve_exchange_folder(folders, request->header.identity_id);
  if (!folder.ok()) return std::move(folder).take_error();
  auto file = read_exchange_file(*folder, request->header.path);
  if (!file.ok()) return std::move(file).take_error();
  frame::Json head = frame::Json::object();
  head["name"] = file->name;
  head["size"] = file->bytes.size();
  return frame::encode_store_frame(head, file->bytes);
}

Status exchange_write(const ExchangeFolders &folders, ByteView body) {
  auto request = decode_file_header_frame(body);
  if (!request.ok()) return std::move(request).take_error();
  auto folder = resolve_exchange_folder(folders, request->header.identity_id);
  if (!folder.ok()) return std::move(folder).take_error();
  return write_exchange_file(*folder, request->header.path, request->payload);
}

Status exchange_remove(const ExchangeFolders &folders, std::string_view identity_id,
                       std::string_view path) {
  if (Status valid = check_identity_id(identity_id); !valid.ok()) return valid;
  auto folder = resolve_exchange_folder(folders, identity_id);
  if (!folder.ok()) return std::move(folder).take_error();
  return remove_exchange_output(*folder, path);
}

}  // namespace quelt::files
