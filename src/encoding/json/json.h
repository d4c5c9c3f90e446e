// The project's JSON component: decoding into bound records and encoding
// them again in the database/configuration file format.
//
// Example: a record with a string, an int64, an optional list of records, a
// map and a nullable pointer to a record.
//
//   #include "encoding/json/json.h"
//   namespace json = orva::encoding::json;
//
//   struct Output {
//     std::string address;
//     static const json::Fields<Output>& JsonFields();
//   };
//   struct Job {
//     std::string id;
//     int64_t created_at = 0;
//     std::optional<std::vector<Output>> outputs;            // null vs []
//     std::optional<std::map<std::string, json::Value>> meta; // null vs {}
//     std::unique_ptr<Output> primary;                        // null when absent
//     static const json::Fields<Job>& JsonFields();
//   };
//
//   // In the .cpp: one table per record, in field (= output) order.
//   const json::Fields<Output>& Output::JsonFields() {
//     static const json::Fields<Output> f{json::Field<&Output::address>("address")};
//     return f;
//   }
//   const json::Fields<Job>& Job::JsonFields() {
//     static const json::Fields<Job> f{
//         json::Field<&Job::id>("id"),
//         json::Field<&Job::created_at>("created_at"),
//         json::Field<&Job::outputs>("outputs"),
//         json::Field<&Job::meta>("meta"),
//         json::Field<&Job::primary>("primary"),
//     };
//     return f;
//   }
//
//   Job job;
//   if (auto st = json::Decode(text, job); !st) {
//     return Fail(json::FormatError(text, st.error()));  // line and character
//   }
//   errors::Result<std::string> out = json::Encode(job);  // four-space indent
//
// Records nest: a member whose type is itself a record (has JsonFields) is
// read as an object. Other member types: std::string, bool, every integer
// type, double, json::Value, std::unique_ptr<T>, std::vector<T>,
// std::optional<std::vector<T>>, std::map<std::string, T> and
// std::optional<std::map<std::string, T>> (T any of these). For a type of
// your own, specialise json::Codec<T> or name a codec in the field (see
// codec.h).
//
// A large document can go straight to a file, its large maps encoded on
// several threads: see stream.h. It can be read with its large maps in
// shares on several threads (shares.h), the outcome being the same as on
// one thread:
//
//   // In the table: json::Field<&Job::meta, json::SharedMapCodec<decltype(Job::meta)>>("meta")
//   Job job;
//   auto st = json::Decode(text, job, json::DecodeOptions{.threads = 0, .min_share = 1 << 18});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/json/codec.h"
#include "encoding/json/decoder.h"
#include "encoding/json/errors.h"
#include "encoding/json/record.h"
#include "encoding/json/shares.h"
#include "encoding/json/value.h"
#include "encoding/json/writer.h"
#include "errors/errors.h"

namespace orva::encoding::json {

// Decodes the JSON document `input` into `out` with codec C. On a syntax
// error `out` may hold what was bound before it: discard it on any error.
// After a type error the rest of the document is still decoded and the
// first type error returned.
template <class C, class T, class Text>
errors::Status DecodeWith(const Text& input, T& out) {
  Decoder d(input);
  if (!d.HasSyntaxError()) C::Decode(d, out);
  return d.Finish();
}

template <class T>
errors::Status Decode(std::string_view input, T& out) {
  return DecodeWith<Codec<T>>(input, out);
}
template <class T>
errors::Status Decode(const std::string& input, T& out) {
  return DecodeWith<Codec<T>>(input, out);
}
template <class T>
errors::Status Decode(const char* input, T& out) {
  return DecodeWith<Codec<T>>(std::string_view(input), out);
}

// As DecodeWith, reading the maps whose codec is SharedMapCodec in shares
// on up to `options.threads` threads when the document is large enough
// (shares.h). The outcome, bound values and error alike, is that of
// DecodeWith<C>(input, out) (after an error `out` is to be discarded, as
// there). The threads are joined before it returns.
template <class C, class T, class Text>
errors::Status DecodeWith(const Text& input, T& out, const DecodeOptions& options) {
  {
    internal::ShareReader reader(input, options);
    if (reader.active()) {
      Decoder d(input);
      d.SetContext(&reader);
      if (!d.HasSyntaxError()) C::Decode(d, out);
      if (std::optional<errors::Status> st = reader.Finish(d)) return *std::move(st);
    }
  }
  // Too small or one thread; or the shares found the text's structure other
  // than the index had it, which a text that is not well-formed can make
  // it: then one reading from the start finds the fault as it is.
  return DecodeWith<C>(input, out);
}

template <class T>
errors::Status Decode(std::string_view input, T& out, const DecodeOptions& options) {
  return DecodeWith<Codec<T>>(input, out, options);
}
template <class T>
errors::Status Decode(const std::string& input, T& out, const DecodeOptions& options) {
  return DecodeWith<Codec<T>>(input, out, options);
}

// As Decode, adding to `unknown_keys` the dotted path of every object key
// that no record field takes (Decoder::CollectUnknownKeys): what encoding
// `out` again would leave out.
template <class T>
errors::Status DecodeListingUnknown(const std::string& input, T& out,
                                    std::vector<std::string>& unknown_keys) {
  Decoder d(input);
  d.CollectUnknownKeys(&unknown_keys);
  if (!d.HasSyntaxError()) Codec<T>::Decode(d, out);
  return d.Finish();
}

// Appends the encoding of `in` to `out`. Fails (NaN, infinity, or an error
// of a custom codec) with `out` in an unspecified state.
template <class C, class T>
errors::Status EncodeWith(std::string& out, const T& in, Style style = Style::kIndented) {
  Writer w(out, style);
  C::Encode(w, in);
  return w.Finish();
}

template <class T>
errors::Status EncodeTo(std::string& out, const T& in, Style style = Style::kIndented) {
  return EncodeWith<Codec<T>>(out, in, style);
}

// The encoding of `in` as a new string; `reserve` is a size hint.
template <class T>
errors::Result<std::string> Encode(const T& in, Style style = Style::kIndented,
                                   size_t reserve = 0) {
  std::string out;
  out.reserve(reserve);
  if (auto st = EncodeTo(out, in, style); !st) return errors::Fail(st.error());
  return out;
}

}  // namespace orva::encoding::json
