// Codecs: how one C++ type is read from and written as JSON.
//
// A codec is a type with two static functions:
//
//   static void Decode(Decoder& d, T& out);      // consume exactly one value
//   static void Encode(Writer& w, const T& in);  // write exactly one value
//
// Codec<T> is the default codec of T. Another component may specialise
// Codec<T> for its own type (it must be visible wherever T is bound), or
// write a separate codec type and name it in a field declaration
// (json::Field<&Data::created_at, TimeCodec>("created_at")).
//
// Decoding rules shared by all codecs below: null leaves a scalar as it is,
// makes an optional list/map or a pointer absent and empties a plain
// list/map; a value of the wrong kind is a type error (Decoder::Mismatch).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "encoding/json/decoder.h"
#include "encoding/json/value.h"
#include "encoding/json/writer.h"

namespace orva::encoding::json {

template <class T>
struct Codec;  // see the specialisations below and record.h

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<std::string> {
  static void Decode(Decoder& d, std::string& out);
  static void Encode(Writer& w, const std::string& in) { w.String(in); }
};

template <>
struct Codec<bool> {
  static void Decode(Decoder& d, bool& out);
  static void Encode(Writer& w, bool in) { w.Bool(in); }
};

template <>
struct Codec<double> {
  static void Decode(Decoder& d, double& out);
  static void Encode(Writer& w, double in) { w.Double(in); }
};

namespace internal {
// Integer number text to value; false for fractions, exponents, a sign on
// an unsigned type, or a value out of range.
bool ParseInt64(std::string_view text, int64_t& out);
// Number text to double; false when too large. Values too small for a
// double read as zero.
bool ParseDouble(std::string_view text, double& out);
bool ParseUint64(std::string_view text, uint64_t& out);
void DecodeInteger(Decoder& d, int64_t& out, int64_t min, int64_t max, std::string_view name);
void DecodeUnsigned(Decoder& d, uint64_t& out, uint64_t max, std::string_view name);

template <class I>
constexpr std::string_view IntegerName() {
  constexpr int bits = std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0);
  if constexpr (std::is_signed_v<I>) {
    return bits == 64 ? "int64" : bits == 32 ? "int32" : bits == 16 ? "int16" : "int8";
  } else {
    return bits == 64 ? "uint64" : bits == 32 ? "uint32" : bits == 16 ? "uint16" : "uint8";
  }
}
}  // namespace internal

// Every integer type: int64_t ("int64"), uint64_t and size_t ("uint64"),
// int ("int32"), unsigned ("uint32") ...
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static void Decode(Decoder& d, I& out) {
    if constexpr (std::is_signed_v<I>) {
      int64_t v = out;
      internal::DecodeInteger(d, v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                              internal::IntegerName<I>());
      out = static_cast<I>(v);
    } else {
      uint64_t v = out;
      internal::DecodeUnsigned(d, v, std::numeric_limits<I>::max(), internal::IntegerName<I>());
      out = static_cast<I>(v);
    }
  }
  static void Encode(Writer& w, I in) {
    if constexpr (std::is_signed_v<I>) {
      w.Int(in);
    } else {
      w.Uint(in);
    }
  }
};

template <>
struct Codec<Value> {
  static void Decode(Decoder& d, Value& out);  // iterative; any depth
  static void Encode(Writer& w, const Value& in) { w.Write(in); }
};

// ---- containers --------------------------------------------------------------

// A nullable pointer: null resets it; otherwise an existing object is filled
// in place and a missing one is created first.
template <class T>
struct Codec<std::unique_ptr<T>> {
  static void Decode(Decoder& d, std::unique_ptr<T>& out) {
    if (d.Peek() == Decoder::Kind::kNull) {
      d.Null();
      out.reset();
      return;
    }
    if (!out) out = std::make_unique<T>();
    Codec<T>::Decode(d, *out);
  }
  static void Encode(Writer& w, const std::unique_ptr<T>& in) {
    if (!in) {
      w.Null();
    } else {
      Codec<T>::Encode(w, *in);
    }
  }
};

namespace internal {
// Replaces the content of `out` with the array's elements, each decoded
// into a fresh T. Consumes the array (the caller checked the kind).
// The reader cannot tell how many elements follow, so they are gathered in
// a vector the thread keeps (unless it is being filled further up, for a T
// that holds Ts) and then moved into `out`, which gets exactly the room it
// needs: the arrays of a large file are many, and growing each one step by
// step costs more than the move.
template <class T>
void DecodeElements(Decoder& d, std::vector<T>& out) {
  out.clear();
  d.BeginArray();
  thread_local std::vector<T> gathered;
  thread_local bool busy = false;
  if (busy) {
    while (d.NextElement()) Codec<T>::Decode(d, out.emplace_back());
    return;
  }
  busy = true;
  gathered.clear();
  while (d.NextElement()) Codec<T>::Decode(d, gathered.emplace_back());
  out.reserve(gathered.size());
  for (T& e : gathered) out.push_back(std::move(e));
  busy = false;
}

template <class T>
void EncodeElements(Writer& w, const std::vector<T>& in) {
  w.BeginArray();
  for (const T& e : in) Codec<T>::Encode(w, e);
  w.EndArray();
}

// Adds the members that follow (up to the end of the object) to `out`; a
// key seen again replaces the entry. Files are written with sorted keys, so
// each new key is tried at the end first, and a new entry is decoded in
// place. Also reads the members of a share of a large map (shares.h).
template <class T>
void DecodeMembers(Decoder& d, std::map<std::string, T>& out) {
  std::string_view key;
  while (d.NextMember(key)) {
    const size_t before = out.size();
    auto it = out.try_emplace(out.end(), std::string(key));
    if (out.size() != before) {
      Codec<T>::Decode(d, it->second);
    } else {
      T v{};
      Codec<T>::Decode(d, v);
      it->second = std::move(v);
    }
  }
}

// Adds the object's members to `out` (DecodeMembers).
template <class T>
void DecodeEntries(Decoder& d, std::map<std::string, T>& out) {
  d.BeginObject();
  DecodeMembers(d, out);
}

template <class T>
void EncodeEntries(Writer& w, const std::map<std::string, T>& in) {
  w.BeginObject();
  for (const auto& [k, v] : in) {
    w.Key(k);
    Codec<T>::Encode(w, v);
  }
  w.EndObject();
}
}  // namespace internal

// A list that may be absent: null <-> nullopt, [] <-> empty.
template <class T>
struct Codec<std::optional<std::vector<T>>> {
  static void Decode(Decoder& d, std::optional<std::vector<T>>& out) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        out.reset();
        return;
      case Decoder::Kind::kArray:
        if (!out) out.emplace();
        internal::DecodeElements(d, *out);
        return;
      default:
        d.Mismatch("array");
    }
  }
  static void Encode(Writer& w, const std::optional<std::vector<T>>& in) {
    if (!in) {
      w.Null();
    } else {
      internal::EncodeElements(w, *in);
    }
  }
};

// A list that is always present: written as [] when empty, null reads as
// empty.
template <class T>
struct Codec<std::vector<T>> {
  static void Decode(Decoder& d, std::vector<T>& out) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        out.clear();
        return;
      case Decoder::Kind::kArray:
        internal::DecodeElements(d, out);
        return;
      default:
        d.Mismatch("array");
    }
  }
  static void Encode(Writer& w, const std::vector<T>& in) { internal::EncodeElements(w, in); }
};

// A map that may be absent: null <-> nullopt, {} <-> empty. Decoded
// entries are added to an existing map.
template <class T>
struct Codec<std::optional<std::map<std::string, T>>> {
  static void Decode(Decoder& d, std::optional<std::map<std::string, T>>& out) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        out.reset();
        return;
      case Decoder::Kind::kObject:
        if (!out) out.emplace();
        internal::DecodeEntries(d, *out);
        return;
      default:
        d.Mismatch("object");
    }
  }
  static void Encode(Writer& w, const std::optional<std::map<std::string, T>>& in) {
    if (!in) {
      w.Null();
    } else {
      internal::EncodeEntries(w, *in);
    }
  }
};

// A map that is always present: written as {} when empty, null empties it.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void Decode(Decoder& d, std::map<std::string, T>& out) {
    switch (d.Peek()) {
      case Decoder::Kind::kNull:
        d.Null();
        out.clear();
        return;
      case Decoder::Kind::kObject:
        internal::DecodeEntries(d, out);
        return;
      default:
        d.Mismatch("object");
    }
  }
  static void Encode(Writer& w, const std::map<std::string, T>& in) {
    internal::EncodeEntries(w, in);
  }
};

}  // namespace orva::encoding::json
