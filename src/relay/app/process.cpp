/*
 * Binds the JSON keys of the stored process records to their struct fields. Each JsonFields()
 * returns one table, built on its first call and shared by later ones, that serves both decoding
 * and encoding. The tables are reached through the field types: a Process holds a Config, its
 * inputs and outputs are ConfigIO records, and those hold cleanup rules. Only ConfigIO's options
 * need a codec from here, because they are kept as a StringList.
 */
#include "relay/app/process.h"

#include "encoding/json/json.h"

namespace orva::relay::app {

namespace json = ::orva::encoding::json;

namespace {

// An optional list of strings, read and written as
// json::Codec<std::optional<std::vector<std::string>>> reads and writes
// one: null makes it absent, each element is read as a std::string field
// reads it (null gives "", a value of another type is a type error), and a
// list read again replaces the earlier one.
struct OptionalStringListCodec {
  static void Decode(json::Decoder& d, std::optional<StringList>& out) {
    switch (d.Peek()) {
      case json::Decoder::Kind::kNull:
        d.Null();
        out.reset();
        return;
      case json::Decoder::Kind::kArray:
        break;
      // Any other type leaves the field's earlier value untouched.
      default:
        d.Mismatch("array");
        return;
    }
    // Keeping the builder between calls reuses its buffers instead of allocating for each list,
    // and being per thread it allows decoding on several threads. It still holds the previous
    // list's words, hence the Clear.
    thread_local StringList::Builder words;
    words.Clear();
    d.BeginArray();
    while (d.NextElement()) {
      switch (d.Peek()) {
        case json::Decoder::Kind::kString:
          words.Add(d.String());
          break;
        case json::Decoder::Kind::kNull:
          d.Null();
          // The empty word keeps later ones at their index: ["a", null, "b"] becomes "a", "", "b".
          words.Add({});
          break;
        case json::Decoder::Kind::kNumber:
          d.Mismatch("string", "number");  // as json::Codec<std::string>
          words.Add({});
          break;
        default:
          d.Mismatch("string");
          words.Add({});
      }
    }
    out = words.Build();
  }
  static void Encode(json::Writer& w, const std::optional<StringList>& in) {
    // Only an absent list is written as null; a present one without words gives [].
    if (!in) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (std::size_t i = 0; i < in->size(); ++i) w.String(in->at(i));
    w.EndArray();
  }
};

}  // namespace

const json::Fields<ConfigIOCleanup>& ConfigIOCleanup::JsonFields() {
  // The unit of MaxFileAge shows only in its key: seconds.
  static const json::Fields<ConfigIOCleanup> fields{
      json::Field<&ConfigIOCleanup::Pattern>("pattern"),
      json::Field<&ConfigIOCleanup::MaxFiles>("max_files"),
      json::Field<&ConfigIOCleanup::MaxFileAge>("max_file_age_seconds"),
      json::Field<&ConfigIOCleanup::PurgeOnDelete>("purge_on_delete"),
  };
  return fields;
}

const json::Fields<ConfigIO>& ConfigIO::JsonFields() {
  static const json::Fields<ConfigIO> fields{
      json::Field<&ConfigIO::ID>("id"),
      json::Field<&ConfigIO::Address>("address"),
      json::Field<&ConfigIO::Options, OptionalStringListCodec>("options"),
      json::Field<&ConfigIO::Cleanup>("cleanup"),
  };
  return fields;
}

const json::Fields<Config>& Config::JsonFields() {
  // The keys are the file format, so a C++ member can be renamed freely but its string cannot.
  // Options is a plain vector of strings here and needs no codec argument.
  static const json::Fields<Config> fields{
      json::Field<&Config::ID>("id"),
      json::Field<&Config::Reference>("reference"),
      json::Field<&Config::FFVersion>("ffversion"),
      json::Field<&Config::Input>("input"),
      json::Field<&Config::Output>("output"),
      json::Field<&Config::Options>("options"),
      json::Field<&Config::Reconnect>("reconnect"),
      json::Field<&Config::ReconnectDelay>("reconnect_delay_seconds"),
      json::Field<&Config::Autostart>("autostart"),
      json::Field<&Config::StaleTimeout>("stale_timeout_seconds"),
      json::Field<&Config::LimitCPU>("limit_cpu_usage"),
      json::Field<&Config::LimitMemory>("limit_memory_bytes"),
      json::Field<&Config::LimitWaitFor>("limit_waitfor_seconds"),
  };
  return fields;
}

const json::Fields<Process>& Process::JsonFields() {
  static const json::Fields<Process> fields{
      json::Field<&Process::ID>("id"),
      json::Field<&Process::Reference>("reference"),
      json::Field<&Process::Config>("config"),
      json::Field<&Process::CreatedAt>("created_at"),
      json::Field<&Process::Order>("order"),
  };
  return fields;
}

}  // namespace orva::relay::app
