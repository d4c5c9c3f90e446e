/*
 * Runs an input through each reader and turns what comes back into text lines that can be compared
 * with recorded ones. TargetOutcome maps a target name to its reader, and AllOutcomes joins the
 * lines of every target in kTargets. CheckCases goes the other way: it parses case text, rebuilds
 * the inputs and describes each case whose fresh lines differ from the recorded ones. The
 * directory passed along is used only by the load target, which needs a real file.
 */
#include "pinned/outcome.h"

#include <unistd.h>

#include "config/data.h"
#include "encoding/json/json.h"
#include "encoding/json/stream.h"
#include "pinned/cases.h"
#include "relay/store/data.h"
#include "relay/store/store.h"
#include "testing/support/files.h"

namespace orva::pinned {
namespace {

namespace json = encoding::json;
namespace store = relay::store;

// Shared by the store and load targets, so equal data gives lines that differ only in the target
// name. The text is gathered in full first; if encoding fails midway, the partial text is dropped
// and only the error is recorded.
void AddStored(std::vector<std::string>& lines, const char* target, const store::StoreData& data) {
  std::string out;
  auto st = json::StreamTo(
      [&out](std::string_view text) -> errors::Status {
        out.append(text);
        return {};
      },
      data);
  if (!st) {
    lines.push_back(std::string(target) + " encode-error " + Quote(st.error().Message()));
  } else {
    lines.push_back(std::string(target) + " ok " + Quote(out));
  }
}

}  // namespace

std::vector<std::string> StoreOutcome(const std::string& input) {
  std::vector<std::string> lines;
  // As the store starts a read: the version from 0, empty maps.
  store::StoreData data = store::NewStoreData();
  data.Version = 0;
  if (auto st = json::Decode(input, data); !st) {
    AddError(lines, "store", input, st.error());
  } else {
    AddStored(lines, "store", data);
  }
  return lines;
}

// The file name is fixed, so calls running at the same time need different directories.
std::vector<std::string> LoadOutcome(const std::string& input, const std::string& dir) {
  std::vector<std::string> lines;
  const std::string path = dir + "/db.json";
  testing::support::WriteFile(path, input);
  // The file is removed before the result is looked at, so a failed load leaves nothing behind for
  // the next case either.
  auto data = store::NewJSONStore(path, nullptr)->Load();
  ::unlink(path.c_str());
  if (!data) {
    AddError(lines, "load", input, data.error());
  } else {
    AddStored(lines, "load", *data);
  }
  return lines;
}

std::vector<std::string> ConfigOutcome(const std::string& input) {
  std::vector<std::string> lines;
  // Zeroed, as the configuration store reads a file of this layout.
  config::Data data;
  std::vector<std::string> unknown;
  // A decode failure ends the outcome here, without a config.unknown line. An encode failure
  // further down still gets one.
  if (auto st = json::DecodeListingUnknown(input, data, unknown); !st) {
    AddError(lines, "config", input, st.error());
    return lines;
  }
  // Compact: the record's content is what is pinned, and the indented
  // file would be three times the size.
  auto out = json::Encode(data, json::Style::kCompact);
  if (!out) {
    lines.push_back("config encode-error " + Quote(out.error().Message()));
  } else {
    lines.push_back("config ok " + Quote(*out));
  }
  // Written even when no key is unknown, as the bare word, so a key that starts or stops being
  // recognised changes the line.
  std::string keys = "config.unknown";
  for (const std::string& key : unknown) keys += " " + Quote(key);
  lines.push_back(keys);
  return lines;
}

std::vector<std::string> AllOutcomes(const std::string& input, const std::string& dir) {
  std::vector<std::string> lines;
  for (const char* target : kTargets) {
    auto part = TargetOutcome(target, input, dir);
    lines.insert(lines.end(), part.begin(), part.end());
  }
  return lines;
}

// A name added to kTargets needs a branch here too; until then its outcome is the error line at
// the end.
std::vector<std::string> TargetOutcome(std::string_view target, const std::string& input,
                                       const std::string& dir) {
  if (target == "value") return ValueOutcome(input);
  if (target == "store") return StoreOutcome(input);
  if (target == "load") return LoadOutcome(input, dir);
  if (target == "config") return ConfigOutcome(input);
  return {std::string(target) + " error \"no such target\""};
}

// An empty result means every case held. If the text cannot be parsed, or its inputs or expected
// lines cannot be worked out, the result is that one message alone, and differences already found
// for earlier targets are discarded.
std::vector<std::string> CheckCases(std::string_view text, const std::vector<std::string>& targets,
                                    const std::string& dir) {
  auto cases = ParseCases(text);
  if (!cases) return {cases.error().Message()};
  auto inputs = BuildInputs(*cases);
  if (!inputs) return {inputs.error().Message()};
  std::vector<std::string> diffs;
  for (const std::string& target : targets) {
    auto want = Expected(*cases, target);
    if (!want) return {want.error().Message()};
    for (size_t i = 0; i < cases->size(); ++i) {
      auto got = TargetOutcome(target, (*inputs)[i], dir);
      for (const std::string& line : (*want)[i]) {
        // Digests are compared only where the case recorded one: for the store target, a line
        // starting "store ok-digest " switches the fresh lines to digests, while other cases
        // compare the written bytes.
        if (line.starts_with(target + " ok-digest ")) got = Digested(got);
      }
      // Whole lists are compared, so a missing, extra or reordered line counts as a difference.
      if (got == (*want)[i]) continue;
      std::string diff = "case " + (*cases)[i].name + ", " + target + ":\n  want:";
      for (const auto& line : (*want)[i]) diff += "\n    " + line;
      diff += "\n  got:";
      for (const auto& line : got) diff += "\n    " + line;
      diffs.push_back(std::move(diff));
    }
  }
  return diffs;
}

}  // namespace orva::pinned
