// Records: a struct declares its JSON shape once, as a table of (key,
// member) entries in field order, and that table drives both decoding and
// encoding. See json.h for a complete example.
//
//   struct Cleanup {
//     std::string pattern;
//     uint64_t max_files = 0;
//     static const json::Fields<Cleanup>& JsonFields();
//   };
//   const json::Fields<Cleanup>& Cleanup::JsonFields() {
//     static const json::Fields<Cleanup> fields{
//         json::Field<&Cleanup::pattern>("pattern"),
//         json::Field<&Cleanup::max_files>("max_files"),
//     };
//     return fields;
//   }
//
// Members without an entry are neither read nor written. A member may name
// its own codec: json::Field<&Data::created_at, TimeCodec>("created_at").
// To bind the same type with a second table, use RecordCodec<R, &Table>
// as that member's codec (or as the codec given to DecodeWith/EncodeWith).
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "encoding/json/codec.h"
#include "encoding/json/decoder.h"
#include "encoding/json/writer.h"

namespace orva::encoding::json {

template <class R>
struct FieldSpec {
  std::string_view key;  // must outlive the table (a literal)
  void (*decode)(Decoder&, R&);
  void (*encode)(Writer&, const R&);
};

namespace internal {
template <class M>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member, class C>
void DecodeMember(Decoder& d, typename MemberPointer<decltype(Member)>::Record& r) {
  C::Decode(d, r.*Member);
}
template <auto Member, class C>
void EncodeMember(Writer& w, const typename MemberPointer<decltype(Member)>::Record& r) {
  C::Encode(w, r.*Member);
}

// Whether the input key `key` equals the field name `name` without regard
// to letter case, as Unicode simple case folding has it. Field names are
// ASCII; the only other characters that fold to an ASCII letter are
// U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S (s).
bool EqualFoldKey(std::string_view name, std::string_view key);
}  // namespace internal

// One table entry: the JSON key and the member it binds.
template <auto Member,
          class C = Codec<typename internal::MemberPointer<decltype(Member)>::Type>>
constexpr FieldSpec<typename internal::MemberPointer<decltype(Member)>::Record> Field(
    std::string_view key) {
  return {key, &internal::DecodeMember<Member, C>, &internal::EncodeMember<Member, C>};
}

template <class R>
class Fields {
 public:
  Fields(std::initializer_list<FieldSpec<R>> entries) : entries_(entries) {}

  // The entry for an input key: an exact match wins, otherwise the first
  // entry equal to it without regard to letter case (EqualFoldKey).
  const FieldSpec<R>* Find(std::string_view key) const {
    for (const FieldSpec<R>& f : entries_) {
      if (f.key == key) return &f;
    }
    for (const FieldSpec<R>& f : entries_) {
      if (internal::EqualFoldKey(f.key, key)) return &f;
    }
    return nullptr;
  }

  std::span<const FieldSpec<R>> entries() const { return entries_; }

 private:
  std::vector<FieldSpec<R>> entries_;
};

namespace internal {
// Reads R from an object through `fields`. Unknown keys are skipped (and
// reported to the decoder, Decoder::CollectUnknownKeys); a key
// given twice is decoded twice (the later wins; nested records are filled,
// not replaced). null leaves R unchanged.
//
// DecodeRecordWith decodes each member that a field takes through
// `member(field, d, out)` instead of field.decode(d, out).
template <class R, class Member>
void DecodeRecordWith(Decoder& d, R& out, const Fields<R>& fields, Member&& member) {
  switch (d.Peek()) {
    case Decoder::Kind::kNull:
      d.Null();
      return;
    case Decoder::Kind::kObject:
      break;
    default:
      d.Mismatch("object");
      return;
  }
  d.BeginObject();
  std::string_view key;
  while (d.NextMember(key)) {
    const FieldSpec<R>* f = fields.Find(key);
    if (f == nullptr) {
      d.UnknownKey(key);
      d.Skip();
      continue;
    }
    d.PushField(f->key);
    member(*f, d, out);
    d.PopField();
  }
}

template <class R>
void DecodeRecord(Decoder& d, R& out, const Fields<R>& fields) {
  DecodeRecordWith(d, out, fields,
                   [](const FieldSpec<R>& f, Decoder& fd, R& r) { f.decode(fd, r); });
}

// Writes R as an object with the members in table order.
template <class R>
void EncodeRecord(Writer& w, const R& in, const Fields<R>& fields) {
  w.BeginObject();
  for (const FieldSpec<R>& f : fields.entries()) {
    w.Key(f.key);
    f.encode(w, in);
  }
  w.EndObject();
}
}  // namespace internal

// Binds R through the table returned by `Table()`: a second shape for a
// type that already has JsonFields, or a shape for a type without one.
template <class R, const Fields<R>& (*Table)()>
struct RecordCodec {
  static void Decode(Decoder& d, R& out) { internal::DecodeRecord(d, out, Table()); }
  static void Encode(Writer& w, const R& in) { internal::EncodeRecord(w, in, Table()); }
};

// A type with `static const Fields<R>& JsonFields()` is a record.
template <class R>
concept Record = requires {
  { R::JsonFields() } -> std::same_as<const Fields<R>&>;
};

template <Record R>
struct Codec<R> {
  static void Decode(Decoder& d, R& out) { internal::DecodeRecord(d, out, R::JsonFields()); }
  static void Encode(Writer& w, const R& in) { internal::EncodeRecord(w, in, R::JsonFields()); }
};

}  // namespace orva::encoding::json
