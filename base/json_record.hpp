// Reading records from JSON. A record is accepted as an object (members by key, in any order)
// or as an array of its fields in declared order. Messages, besides those of the field kinds:
//   "invalid type: <found>, expected struct <Name>"     neither object nor array
//   "duplicate field `<key>`"                            a key given twice (file texts only:
//                                                        parsed values hold each key once)
//   "missing field `<key>`"                              first required field not given
//   "invalid length <p>, expected struct <Name> with <N> elements"
//                                                        array ends before field p that has
//                                                        no default
//   "invalid length <n>, expected fewer elements in array"
// Keys that name no field are skipped whatever their value. A field with a default keeps the
// value the record's type starts with; an optional field is none when absent from an object,
// but must have its element in the array form.
//
// A record type is described once, as a table of fields:
//
//   Status from_json(const JsonView &v, ConnectRequest &out) {
//     static constexpr Field<ConnectRequest> fields[] = {
//         required<&ConnectRequest::host, read_text>("host"),
//         required<&ConnectRequest::port, read_u16>("port"), ...};
//     return read_record(v, "ConnectRequest", fields, out);
//   }
//
// and read with `read_as<ConnectRequest>(view)`, or from a file's text with
// `read_text_as<ConnectRequest>(text)`.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "base/json_document.hpp"
#include "base/json_kinds.hpp"
#include "base/json_view.hpp"
#include "base/result.hpp"

namespace quelt::json_io {

enum class Presence { Required, Defaulted, Optional };

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(const JsonView &, T &);
};

namespace detail {

template <class M>
struct member_pointer;
template <class C, class V>
struct member_pointer<V C::*> {
  using owner = C;
  using value = V;
};

template <auto Member, auto Read>
Status read_member(const JsonView &value, typename member_pointer<decltype(Member)>::owner &out) {
  QUELT_TRY(r, Read(value));
  out.*Member = std::move(r);
  return {};
}

template <auto Member, auto Read>
constexpr auto make_field(std::string_view key, Presence presence) {
  using Owner = typename member_pointer<decltype(Member)>::owner;
  return Field<Owner>{key, presence, &read_member<Member, Read>};
}

struct FieldInfo {
  std::string_view key;
  Presence presence;
};

// The record algorithm, apart from the record's type: `read_field(i, value)` reads field i.
Status read_fields(const JsonView &value, std::string_view name, std::span<const FieldInfo> fields,
                   const std::function<Status(size_t, const JsonView &)> &read_field);

}  // namespace detail

template <auto Member, auto Read>
constexpr auto required(std::string_view key) {
  return detail::make_field<Member, Read>(key, Presence::Required);
}
template <auto Member, auto Read>
constexpr auto defaulted(std::string_view key) {
  return detail::make_field<Member, Read>(key, Presence::Defaulted);
}
// `Member` is a std::optional; null (or an absent key in an object) gives none.
template <auto Member, auto Read>
constexpr auto optional(std::string_view key) {
  return detail::make_field<Member, read_nullable<Read>>(key, Presence::Optional);
}

template <class T, size_t N>
Status read_record(const JsonView &value, std::string_view name, const Field<T> (&fields)[N],
                   T &out) {
  detail::FieldInfo infos[N];
  for (size_t i = 0; i < N; ++i) infos[i] = {fields[i].key, fields[i].presence};
  return detail::read_fields(value, name, infos,
                             [&](size_t i, const JsonView &v) { return fields[i].read(v, out); });
}

// Reads any record type that has `Status from_json(const JsonView &, T &)`.
template <class T>
Result<T> read_as(const JsonView &value) {
  T out{};
  QUELT_CHECK(from_json(value, out));
  return out;
}

// Reads a whole file's text with `Read`; every message ends with the position suffix.
template <auto Read>
auto read_text_with(std::string_view text, ByteOrderMark bom = ByteOrderMark::Skip)
    -> decltype(Read(std::declval<const JsonView &>())) {
  QUELT_TRY(doc, parse_json_document(text, bom));
  return Read(JsonView(doc.root(), doc));
}

template <class T>
Result<T> read_text_as(std::string_view text, ByteOrderMark bom = ByteOrderMark::Skip) {
  return read_text_with<read_as<T>>(text, bom);
}

}  // namespace quelt::json_io
