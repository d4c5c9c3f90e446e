// The skim of db.json against the whole load it stands in for: over
// generated databases (the server's way, the nul file, the hard way),
// their migrated and restored forms, copies made to mislead it (escapes
// and case-folded keys, keys given twice, deep nesting, huge strings,
// values of the wrong type) and damaged copies, a "no" from the skim is
// only ever given where the load succeeds and finds no RTSP input with
// "-stimeout". And the plan with the skim decides as the load would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/migrate/migration_plan.h"
#include "encoding/json/json.h"
#include "os/exec/run.h"
#include "relay/store/decode.h"
#include "relay/store/skim_machine.h"
#include "relay/store/timeout_skim.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::app::migrate {
namespace {

namespace json = ::orva::encoding::json;
namespace support = ::orva::testing::support;
using relay::store::TimeoutSkim;

std::string Generate(double size_mb, int seed, const char* kind) {
  // Absolute: the child starts in "/".
  std::vector<std::string> args{std::filesystem::absolute("../../../bench/gen_db.py"),
                                "--size-mb",
                                std::to_string(size_mb),
                                "--seed",
                                std::to_string(seed),
                                "--kind",
                                kind,
                                "--out",
                                "/dev/stdout"};
  // The system one: a root run does not take a PATH shim ("#!/usr/bin/env").
  auto run = os::exec::Run("/usr/bin/python3", args, os::exec::Capture::kStdout);
  EXPECT_TRUE(run.status.has_value()) << run.status.error().Message();
  return run.output;
}

// What the load says: true when the text loads and no RTSP input holds
// "-stimeout".
bool LoadFindsNone(const std::string& text) {
  auto data = relay::store::DecodeDatabase(text, relay::store::version, {});
  return data && CountRTSPTimeouts(*data).options == 0;
}

// Feeds `text` to `skim` in pieces of many sizes (one byte to beyond the
// reader's own), so that every token is cut somewhere; its answer.
template <class Skim>
bool FeedInPieces(Skim& skim, const std::string& text, std::mt19937& rng) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t piece = rng() % 4 == 0 ? 1 + rng() % 16 : 1 + rng() % 70'000;
    const std::size_t n = std::min(piece, text.size() - at);
    if (!skim.Feed(std::string_view(text).substr(at, n))) return false;
    at += n;
  }
  return skim.Clear();
}

// The skim's answer: that of one machine reading the whole text, which the
// skim on several threads must give too, cut into segments of a few KiB
// (or of a byte), so that every guess it makes is tried, right or wrong.
bool SkimFindsNone(const std::string& text, std::mt19937& rng) {
  relay::store::SkimMachine machine;
  const bool one = FeedInPieces(machine, text, rng);
  const std::size_t segment = rng() % 8 == 0 ? 1 : 1 + rng() % 16'384;
  TimeoutSkim skim(segment);
  EXPECT_EQ(FeedInPieces(skim, text, rng), one) << "in segments of " << segment;
  return one;
}

// The database the run stores after migrating `text`.
std::string Migrated(const std::string& text) {
  auto data = relay::store::DecodeDatabase(text, relay::store::version, {});
  EXPECT_TRUE(data.has_value()) << data.error().Message();
  if (!data) return {};
  RewriteRTSPTimeouts(*data);
  auto out = json::Encode(*data);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

// `text` with the first `what` at or after `from` replaced by `with`
// (unchanged when there is none).
std::string Replace(std::string text, std::string_view what, std::string_view with,
                    std::size_t from = 0) {
  const std::size_t at = text.find(what, std::min(from, text.size()));
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

class SkimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* kind : {"server", "nul", "adversarial"}) {
      for (const int seed : {1, 2}) {
        originals_.push_back(Generate(0.25, seed, kind));
        migrated_.push_back(Migrated(originals_.back()));
      }
    }
  }
  // Every form: the original (a restored backup) and its migrated form.
  static std::vector<std::string> originals_, migrated_;

  // Checks the skim against the load on `text`; counts the skim's "no"s.
  void Check(const std::string& text, const std::string& what) {
    const bool none = LoadFindsNone(text);
    const bool skimmed = SkimFindsNone(text, rng_);
    if (skimmed) {
      EXPECT_TRUE(none) << what << ": the skim says no, the load does not";
      ++said_no_;
    }
    if (none) ++loads_none_;
    ++checked_;
  }

  std::mt19937 rng_{5};
  int checked_ = 0, said_no_ = 0, loads_none_ = 0;
};
std::vector<std::string> SkimTest::originals_, SkimTest::migrated_;

TEST_F(SkimTest, GeneratedDatabasesAndTheirForms) {
  for (std::size_t i = 0; i < originals_.size(); ++i) {
    ASSERT_GT(originals_[i].size(), 100'000u);
    // Unmigrated: RTSP inputs with -stimeout, found by both.
    EXPECT_FALSE(LoadFindsNone(originals_[i])) << i;
    Check(originals_[i], "original " + std::to_string(i));
    Check(migrated_[i], "migrated " + std::to_string(i));
    // Migrated in place, as written: the hard way's odd blank space, key
    // order and escapes stay, and so do options spelt with escapes.
    std::string in_place = originals_[i];
    for (std::size_t at = 0; (at = in_place.find("\"-stimeout\"", at)) != std::string::npos;) {
      in_place.erase(at + 2, 1);
    }
    Check(in_place, "migrated in place " + std::to_string(i));
  }
  // The migrated forms, and the server's files migrated in place.
  EXPECT_GE(said_no_, static_cast<int>(originals_.size()) + 4);
  // Written the server's way (as every migrated form is), the skim is sure:
  // that is the start it exists for. The nul file's \u0000 and 1e+308 are
  // in metadata, where they decide nothing.
  for (std::size_t i = 0; i < migrated_.size(); ++i) {
    EXPECT_TRUE(SkimFindsNone(migrated_[i], rng_)) << "migrated " << i;
  }
}

// Edits of a migrated database, each to one place the skim must get right.
TEST_F(SkimTest, MisleadingEdits) {
  const std::string address = "\"address\": \"rtsp";
  const std::string timeout = "\"-timeout\"";
  struct Edit {
    const char* what;
    std::function<std::string(const std::string&)> apply;
    bool loads_none;  // what the load says of every edited copy
  };
  // The first RTSP input's -timeout back to -stimeout, as in the backup.
  const auto Restored = [&](const std::string& t) {
    return Replace(t, timeout, "\"-stimeout\"", t.find(address));
  };
  const std::vector<Edit> edits = {
      {"-stimeout back in an RTSP input", Restored, false},
      {"-stimeout back in the last RTSP input",
       [&](const std::string& t) {
         return Replace(t, timeout, "\"-stimeout\"", t.rfind(address));
       },
       false},
      // Cuts the skim guesses wrong: entries at the processes' indentation
      // that are deeper, and the end of the processes within a segment.
      {"indented by two",
       [](const std::string& t) {
         std::string out;
         for (std::size_t at = 0; at < t.size(); ++at) {
           if (t.compare(at, 2, "  ") == 0) ++at;
           out += t[at];
         }
         return out;
       },
       true},
      {"indented by two, -stimeout back in the last RTSP input",
       [&](const std::string& t) {
         std::string out;
         for (std::size_t at = 0; at < t.size(); ++at) {
           if (t.compare(at, 2, "  ") == 0) ++at;
           out += t[at];
         }
         return Replace(out, timeout, "\"-stimeout\"", out.rfind("\"address\": \"rtsp"));
       },
       false},
      {"the metadata of processes under an unknown key",
       [](const std::string& t) {
         const std::size_t at = t.find("\n        \"process\": {", t.find("\"metadata\""));
         return Replace(t, "\"process\": {", "\"process\": {}, \"x\": {", at);
       },
       true},
      {"-stimeout spelt with an escape",
       [&](const std::string& t) {
         return Replace(t, timeout, "\"-s\\u0074imeout\"", t.find(address));
       },
       false},
      {"an RTSP address spelt with escapes, its -timeout made -stimeout",
       [&](const std::string& t) {
         return Replace(Restored(t), address, "\"address\": \"\\u0072tsp");
       },
       false},
      {"-stimeout in an output",
       [](const std::string& t) {
         return Replace(t, "\"-dn\"", "\"-stimeout\"", t.find("\"output\""));
       },
       true},
      {"-stimeout in the metadata",
       [](const std::string& t) {
         return Replace(t, "\"metadata\": {", "\"metadata\": {\"x\": [\"-stimeout\"],");
       },
       true},
      // Keys the decoder takes for a field although they are not its name,
      // each on the input whose -stimeout it would hide.
      {"the options key spelt with an escape",
       [&](const std::string& t) {
         return Replace(Restored(t), "\"options\"", "\"opti\\u006fns\"", t.find(address));
       },
       false},
      {"the options key case-folded",
       [&](const std::string& t) {
         return Replace(Restored(t), "\"options\"", "\"OPTIONS\"", t.find(address));
       },
       false},
      {"the address key spelt with an escape",
       [&](const std::string& t) {
         return Replace(Restored(t), address, "\"addr\\u0065ss\": \"rtsp");
       },
       false},
      {"the address key with a long s that folds to s",
       [&](const std::string& t) {
         return Replace(Restored(t), address, "\"addre\xC5\xBFs\": \"rtsp");
       },
       false},
      {"the process key case-folded",
       [&](const std::string& t) {
         return Replace(Restored(t), "\"process\": {", "\"Process\": {");
       },
       false},
      {"a key case-folded where it hides nothing",
       [&](const std::string& t) { return Replace(t, "\"address\"", "\"ADDRESS\""); }, true},
      // A record key given twice: the later value counts.
      {"options given again before an RTSP input's own",
       [&](const std::string& t) {
         return Replace(t, address, "\"options\": [\"-stimeout\"], " + address);
       },
       true},
      {"options given again after an RTSP input's own",
       [&](const std::string& t) {
         return Replace(t, "\"cleanup\"", "\"options\": [\"-stimeout\"], \"cleanup\"",
                        t.find(address));
       },
       false},
      {"a duplicate version",
       [](const std::string& t) { return Replace(t, "\"version\": 4", "\"version\": 4, \"version\": 3"); },
       false},
      {"version 3", [](const std::string& t) { return Replace(t, "\"version\": 4", "\"version\": 3"); },
       false},
      {"version as a string",
       [](const std::string& t) { return Replace(t, "\"version\": 4", "\"version\": \"4\""); },
       false},
      {"no version", [](const std::string& t) { return Replace(t, "\"version\": 4,", ""); }, false},
      {"a created_at of the wrong type",
       [](const std::string& t) { return Replace(t, "\"created_at\": ", "\"created_at\": \"x\", \"y\": "); },
       false},
      {"an order given as true",
       [](const std::string& t) { return Replace(t, "\"order\": ", "\"order\": true, \"x\": "); },
       false},
      {"a cleanup list given as a string",
       [](const std::string& t) { return Replace(t, "\"cleanup\": []", "\"cleanup\": \"x\""); },
       false},
      {"a reconnect given as a number",
       [](const std::string& t) { return Replace(t, "\"reconnect\": true", "\"reconnect\": 1"); },
       false},
      {"a max_files below zero",
       [](const std::string& t) { return Replace(t, "\"max_files\": ", "\"max_files\": -"); },
       false},
      {"a metadata number too large for a double",
       [](const std::string& t) {
         return Replace(t, "\"system\": {", "\"system\": {\"x\": 1e999,");
       },
       false},
      {"an unknown key with a number too large for a double",
       [](const std::string& t) { return Replace(t, "\"version\": 4", "\"version\": 4, \"x\": 1e999"); },
       true},
      {"metadata nested as deep as the decoder allows",
       [](const std::string& t) {
         return Replace(t, "\"metadata\": {",
                        "\"metadata\": {\"x\": " + std::string(9990, '[') + std::string(9990, ']') + ",");
       },
       true},
      {"metadata nested deeper than the decoder allows",
       [](const std::string& t) {
         return Replace(t, "\"metadata\": {",
                        "\"metadata\": {\"x\": " + std::string(10010, '[') + std::string(10010, ']') + ",");
       },
       false},
      {"a huge string in the metadata and in an address",
       [](const std::string& t) {
         const std::string huge(3 << 20, 'a');
         std::string out = Replace(t, "\"metadata\": {", "\"metadata\": {\"x\": \"" + huge + "\",");
         return Replace(out, "\"address\": \"{memfs}", "\"address\": \"" + huge);
       },
       true},
      {"a huge string of escapes in the metadata",
       [](const std::string& t) {
         std::string huge;
         for (int k = 0; k < 100000; ++k) huge += "\\u003c\\n";
         return Replace(t, "\"metadata\": {", "\"metadata\": {\"x\": \"" + huge + "\",");
       },
       true},
      {"a control byte in a metadata string",
       [](const std::string& t) { return Replace(t, "\"metadata\": {", "\"metadata\": {\"x\": \"\t\","); },
       false},
      {"a NUL byte", [](const std::string& t) { return Replace(t, "\"metadata\": {", std::string("\"metadata\": {\"\0\": 1,", 20)); },
       false},
      {"a trailing comma",
       [](const std::string& t) { return Replace(t, "\"cleanup\": []", "\"cleanup\": [1,]"); },
       false},
      {"text after the document", [](const std::string& t) { return t + " {}"; }, false},
      {"a null root", [](const std::string&) { return std::string("null"); }, false},
  };
  for (const Edit& edit : edits) {
    for (std::size_t i = 0; i < migrated_.size(); ++i) {
      const std::string text = edit.apply(migrated_[i]);
      ASSERT_NE(text, migrated_[i]) << edit.what << " " << i;
      const std::string what = std::string(edit.what) + " in migrated " + std::to_string(i);
      EXPECT_EQ(LoadFindsNone(text), edit.loads_none) << what;
      Check(text, what);
    }
  }
  // The skim was sure of some edited copies, not only of untouched ones.
  EXPECT_GT(said_no_, 12);
}

TEST_F(SkimTest, DamagedCopies) {
  const std::string bytes = "{}[],:\"\\ \t\n0-1eE.+nulltruefalse\x80\xc3\xed\xff\x00u";
  for (int i = 0; i < 240; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % migrated_.size();
    std::string text = i % 5 == 4 ? originals_[k] : migrated_[k];
    switch (i % 3) {
      case 0:  // bytes that matter to a reader, anywhere
        for (int n = 1 + static_cast<int>(rng_() % 3); n > 0; --n) {
          text[rng_() % text.size()] = bytes[rng_() % bytes.size()];
        }
        break;
      case 1:  // cut short
        text.resize(rng_() % text.size());
        break;
      default: {  // a byte of a key or of an option changed
        std::size_t at = text.find(rng_() % 2 ? "\": " : "\"-", rng_() % text.size());
        if (at != std::string::npos && at > 2) text[at - 1 - rng_() % 2] ^= 0x20;
        break;
      }
    }
    Check(text, "damage " + std::to_string(i));
  }
  // Most damage is in places that decide nothing, and the load still says
  // "none" for some: the skim gave its "no" there too, never elsewhere.
  EXPECT_GT(loads_none_, 30);
  EXPECT_GT(said_no_, 10);
}

// The plan with the skim decides as the plan with the whole load decided:
// done where the load finds nothing, and otherwise what the load says.
TEST_F(SkimTest, PlansDecideAsTheLoad) {
  support::ScopedTempDir scratch;
  const DatabasePaths paths = PathsIn(scratch.path());
  const std::string& original = originals_[0];
  const std::string& migrated = migrated_[0];
  const std::string address = "\"address\": \"rtsp";
  // Cut short, without escapes, "stimeout" only across the end of the
  // first piece the plan reads (64 KiB): the load must decide.
  std::string across = "{\"version\": 4, \"x\": \"";
  across.append((std::size_t{64} << 10) - 4 - across.size(), 'a');
  across += "-stimeout";
  const struct {
    const char* what;
    std::string db;
    bool fails;  // the load fails
    DatabaseAction action;
  } cases[] = {
      {"cut short, stimeout across two pieces", across, true, DatabaseAction::kAlreadyDone},
      {"migrated", migrated, false, DatabaseAction::kAlreadyDone},
      {"the backup put back", original, false, DatabaseAction::kResume},
      {"the backup put back, then changed by a server",
       Replace(original, "\"version\": 4", "\"version\": 4, \"x\": 1"), false,
       DatabaseAction::kMigrateAgain},
      {"one RTSP input with -stimeout again",
       Replace(migrated, "\"-timeout\"", "\"-stimeout\"", migrated.find(address)), false,
       DatabaseAction::kMigrateAgain},
      {"a type error in a process", Replace(migrated, "\"order\": ", "\"order\": 1, \"x\": "), true,
       DatabaseAction::kAlreadyDone},
      {"cut short", migrated.substr(0, migrated.size() / 2), true, DatabaseAction::kAlreadyDone},
      {"cut short, with neither escapes nor stimeout", "{\"version\": 4, \"process\": {", false,
       DatabaseAction::kAlreadyDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::WriteFile(paths.backup, original);
    support::WriteFile(paths.database, c.db);
    auto plan = PlanMigration(scratch.path(), {});
    ASSERT_EQ(plan.has_value(), !c.fails);
    if (c.fails) {
      EXPECT_EQ(plan.error().step, Step::kLoad);
      continue;
    }
    EXPECT_EQ(plan->action, c.action);
    EXPECT_EQ(plan->data.has_value(), c.action != DatabaseAction::kAlreadyDone);
  }
}

}  // namespace
}  // namespace orva::app::migrate
