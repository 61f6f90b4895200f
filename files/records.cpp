/*
 * Turns the file records into JSON and back. The record readers list their members in a static
 * table, which pairs a struct field with its JSON name and value reader, and leave the walk and
 * its errors to read_record(); the writers build the object member by member. The registry's keys
 * are free, so read_registry() walks the members itself.
 */
#include "files/records.hpp"

#include "base/json_record.hpp"

namespace quelt::files {

using namespace quelt::json_io;

Status from_json(const JsonView &value, FileHeader &out) {
  static constexpr Field<FileHeader> fields[] = {
      required<&FileHeader::identity_id, read_text>("identityId"),
      required<&FileHeader::path, read_text>("path"),
  };
  return read_record(value, "FileHeader", fields, out);
}

Status from_json(const JsonView &value, Region &out) {
  static constexpr Field<Region> fields[] = {
      required<&Region::x, read_f64>("x"),
      required<&Region::y, read_f64>("y"),
      required<&Region::width, read_f64>("width"),
      required<&Region::height, read_f64>("height"),
  };
  return read_record(value, "Region", fields, out);
}

void to_json(OrderedJson &out, const ExchangeFolderInfo &value) {
  out = OrderedJson::object();
  out["name"] = value.name;
  out["path"] = value.path;
  out["available"] = value.available;
}

void to_json(OrderedJson &out, const ExchangeEntry &value) {
  out = OrderedJson::object();
  out["path"] = value.path;
  out["size"] = value.size;
  out["modifiedMs"] = value.modified_ms;
  out["byQuelt"] = value.by_quelt;
}

namespace {

Result<ExchangeFolderRegistry> read_registry(const JsonView &value) {
  if (value.kind() != JsonKind::Object) return invalid_type(value, "a map");
  ExchangeFolderRegistry out;
  for (const auto &member : value.members()) {
    QUELT_TRY(path, read_path(member.value));
    // One unreadable path ends the whole read with its error. With insert_or_assign the last
    // duplicate key wins; emplace would keep the first.
    out.insert_or_assign(std::string(member.key), std::move(path));
  }
  return out;
}

}  // namespace

Result<ExchangeFolderRegistry> read_exchange_folder_registry(std::string_view text) {
  return read_text_with<read_registry>(text);
}

}  // namespace quelt::files
