/*
 * Checks how records driven by a field table are decoded, encoded and reported on when the input
 * does not fit them. Job, with IO, Limits and Cleanup nested in it, is the shape behind most
 * tests: a literal document is decoded into it, then fields are compared or MustEncode turns it
 * back into text. Error tests take the TypeError or SyntaxError detail out of the returned status
 * and compare its contents. The tables, SampleJob and testdata/job.json must agree byte for byte,
 * so they change together. Small records beside their tests cover key matching and a codec chosen
 * by the table.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "encoding/json/json.h"
#include "testing/support/files.h"

namespace orva::encoding::json {
namespace {

namespace support = orva::testing::support;

struct Cleanup {
  std::string pattern;
  size_t max_files = 0;
  // Bound to the key "purge_on_delete": output and error paths carry the key from the table, not
  // the member's name.
  bool purge = false;
  static const Fields<Cleanup>& JsonFields();
};

// The optional lists keep null and [] apart: nullopt is written as null, an engaged but empty
// vector as [].
struct IO {
  std::string id;
  std::optional<std::vector<std::string>> options;
  std::optional<std::vector<Cleanup>> cleanup;
  static const Fields<IO>& JsonFields();
};

// One member for each number type under test. Type errors name them float64, uint32, uint64 and
// int32 in this order, so changing a member's type changes the expected texts in
// TypeErrorsNameTypeFieldAndOffset.
struct Limits {
  double cpu = 0;
  unsigned wait = 0;
  uint64_t memory = 0;
  int nice = 0;  // a 32-bit field, negative values allowed
  static const Fields<Limits>& JsonFields();
};

// Mixes the ways a member can be empty. A null pointer and an absent optional are written as null,
// while the plain vector and map have no absent state and come out as [] and {}.
struct Job {
  std::string id;
  int64_t created_at = 0;
  Limits limits;
  std::unique_ptr<IO> primary;
  std::optional<std::vector<IO>> inputs;
  std::optional<std::map<std::string, Value>> meta;
  // The pointer inside the map lets a key be present with a null value, which differs from the key
  // being missing.
  std::optional<std::map<std::string, std::unique_ptr<IO>>> by_name;
  std::vector<std::string> tags;
  std::map<std::string, std::string> labels;
  std::string memory_only;  // not in the table
  static const Fields<Job>& JsonFields();
};

// The table is built on the first call and shared from then on. Its keys are literals, since
// FieldSpec keeps only a view of them.
const Fields<Cleanup>& Cleanup::JsonFields() {
  static const Fields<Cleanup> f{
      Field<&Cleanup::pattern>("pattern"),
      Field<&Cleanup::max_files>("max_files"),
      Field<&Cleanup::purge>("purge_on_delete"),
  };
  return f;
}

const Fields<IO>& IO::JsonFields() {
  static const Fields<IO> f{
      Field<&IO::id>("id"),
      Field<&IO::options>("options"),
      Field<&IO::cleanup>("cleanup"),
  };
  return f;
}

// The entries' order is the order of the members in the output, whatever order the input had.
const Fields<Limits>& Limits::JsonFields() {
  static const Fields<Limits> f{
      Field<&Limits::cpu>("cpu"),
      Field<&Limits::wait>("wait"),
      Field<&Limits::memory>("memory"),
      Field<&Limits::nice>("nice"),
  };
  return f;
}

// An entry added or moved here changes the text expected by the whole-document comparisons: the
// golden file and both literals in AbsentAndEmptyContainersAreWrittenAsNullAndEmpty.
const Fields<Job>& Job::JsonFields() {
  static const Fields<Job> f{
      Field<&Job::id>("id"),
      Field<&Job::created_at>("created_at"),
      Field<&Job::limits>("limits"),
      Field<&Job::primary>("primary"),
      Field<&Job::inputs>("inputs"),
      Field<&Job::meta>("meta"),
      Field<&Job::by_name>("by_name"),
      Field<&Job::tags>("tags"),
      Field<&Job::labels>("labels"),
  };
  return f;
}

// Uses EXPECT because a fatal ASSERT needs a function returning void. After a failed encode the
// caller gets an empty string, so its own comparison with a document fails as well.
std::string MustEncode(const Job& job) {
  auto out = Encode(job);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("");
}

// The values sit at the edges of the format: angle brackets in a string, a negative time, null
// next to empty containers, and nested free-form values. Any change here needs the same change in
// testdata/job.json.
Job SampleJob() {
  Job job;
  job.id = "job<1>";
  job.created_at = -1700000000;
  // The memory value is 2^64 - 1, which a double cannot hold exactly, so it survives the round
  // trip only if it is handled as an integer throughout.
  job.limits = {50, 7, 18446744073709551615u, -5};
  job.primary = std::make_unique<IO>();
  job.primary->id = "in";
  job.primary->options = std::vector<std::string>{"-stimeout", "5000000"};
  job.primary->cleanup = std::vector<Cleanup>{{"*.ts", 10, true}};
  job.inputs = std::vector<IO>{};
  // Absent options and an empty cleanup in one element, so that null and [] must both come back
  // from the same object.
  job.inputs->push_back(IO{"a", std::nullopt, std::vector<Cleanup>{}});
  // Given as b before a on purpose of no effect: std::map iterates in key order, so "a" comes
  // first.
  job.meta = std::map<std::string, Value>{
      {"b", Value(Value::Object{{"x", 0.1}, {"list", Value::Array{1, "two", nullptr, true}}})},
      {"a", Value(Value::Object{})},
  };
  // The optional has to be engaged before it is dereferenced on the next lines.
  job.by_name.emplace();
  (*job.by_name)["z"] = nullptr;
  (*job.by_name)["m"] = std::make_unique<IO>();
  job.labels = {{"k", "v"}};
  // A value other than the default, so that this member would show up in the comparison with the
  // golden text if it were ever written.
  job.memory_only = "never written";
  return job;
}

TEST(Record, EncodesTheFileFormatAndReadsItBackUnchanged) {
  const std::string golden = support::ReadFile("testdata/job.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(MustEncode(SampleJob()), golden);

  // null, [] and {} survive a decode and encode, and so does a null map entry.
  Job back;
  ASSERT_TRUE(Decode(golden, back).has_value());
  // Comparing the text again covers the whole table at once. The checks below look at the decoded
  // members themselves, where null and [] must have become nullopt and an engaged empty vector.
  EXPECT_EQ(MustEncode(back), golden);
  EXPECT_FALSE(back.inputs->at(0).options.has_value());
  ASSERT_TRUE(back.inputs->at(0).cleanup.has_value());
  EXPECT_TRUE(back.inputs->at(0).cleanup->empty());
  // The entry must stay in the map with a null pointer. Dropping it would lose the key when the
  // record is written again.
  EXPECT_EQ(back.by_name->count("z"), 1u);
  EXPECT_EQ(back.by_name->at("z"), nullptr);
}

// The default style indents by four spaces yet keeps empty containers on one line. The compact
// half engages inputs and meta but not by_name, so [] and {} stand beside a null in one output.
TEST(Record, AbsentAndEmptyContainersAreWrittenAsNullAndEmpty) {
  Job job;
  EXPECT_EQ(MustEncode(job),
            "{\n"
            "    \"id\": \"\",\n"
            "    \"created_at\": 0,\n"
            "    \"limits\": {\n"
            "        \"cpu\": 0,\n"
            "        \"wait\": 0,\n"
            "        \"memory\": 0,\n"
            "        \"nice\": 0\n"
            "    },\n"
            "    \"primary\": null,\n"
            "    \"inputs\": null,\n"
            "    \"meta\": null,\n"
            "    \"by_name\": null,\n"
            "    \"tags\": [],\n"
            "    \"labels\": {}\n"
            "}");
  Job compact;
  compact.inputs.emplace();
  compact.meta.emplace();
  auto out = Encode(compact, Style::kCompact);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            R"({"id":"","created_at":0,"limits":{"cpu":0,"wait":0,"memory":0,"nice":0},)"
            R"("primary":null,"inputs":[],"meta":{},"by_name":null,"tags":[],"labels":{}})");
}

// The skipped values contain keys that are also field names: "id" under "extra" and "tags" further
// down. A skip that ended too early would leave "no" in id or put an entry in tags.
TEST(Record, UnknownKeysAreSkippedWithTheirContent) {
  Job job;
  ASSERT_TRUE(Decode(R"({"extra": {"id": "no", "deep": [[{"tags": ["x"]}]]},
                         "id": "yes", "more": [1, {"a": null}], "primary": {"bogus": 1, "id": "p"}})",
                     job)
                  .has_value());
  EXPECT_EQ(job.id, "yes");
  ASSERT_NE(job.primary, nullptr);
  EXPECT_EQ(job.primary->id, "p");
  EXPECT_TRUE(job.tags.empty());
  EXPECT_EQ(MustEncode(job).find("bogus"), std::string::npos);
}

// What encoding the record again would leave out, by dotted path; keys
// that a field takes without regard to case, map keys and the contents of
// free-form values are not lost.
TEST(Record, UnknownKeysAreListedWithTheirPath) {
  Job job;
  std::vector<std::string> unknown;
  ASSERT_TRUE(DecodeListingUnknown(std::string(R"({
      "extra": {"id": "no"}, "ID": "yes", "Primary": {"bogus": 1, "id": "p"},
      "limits": {"cpu": 1, "gpu": 2},
      "inputs": [{"id": "a", "cleanup": [{"pattern": "x", "typo": 1}]}, {"note": 1}],
      "meta": {"anything": {"goes": 1}}, "by_name": {"k": {"id": "b", "opt": 1}},
      "labels": {"free": "form"}})"),
                                   job, unknown)
                  .has_value());
  EXPECT_EQ(job.id, "yes");
  // Paths are built from the table's keys, so the input's "Primary" is reported as
  // "primary.bogus". The list follows the input's order. "extra" appears once, without the "id"
  // inside it, because an unknown value is skipped whole. The list index before "note" and the map
  // key "k" before "opt" are left out.
  EXPECT_EQ(unknown, (std::vector<std::string>{"extra", "primary.bogus", "limits.gpu",
                                               "inputs.cleanup.typo", "inputs.note",
                                               "by_name.opt"}));
}

// Two keys that differ only in case, with "name" first: the order decides which member takes a
// spelling that matches neither exactly.
struct Cased {
  int64_t lower = 0;
  int64_t upper = 0;
  int64_t size = 0;
  static const Fields<Cased>& JsonFields() {
    static const Fields<Cased> f{Field<&Cased::lower>("name"), Field<&Cased::upper>("Name"),
                                 Field<&Cased::size>("size")};
    return f;
  }
};

TEST(Record, KeysMatchWithoutLetterCaseAndExactMatchWins) {
  struct Case {
    const char* input;
    int64_t lower, upper, size;
  };
  // In the fourth row "nAmE" has no exact match and sets lower to 4 through the first entry.
  // "name" then sets the same member to 5, and upper stays 0.
  const Case cases[] = {
      {R"({"name": 1})", 1, 0, 0},
      {R"({"Name": 2})", 0, 2, 0},
      {R"({"NAME": 3})", 3, 0, 0},  // no exact match: the first entry in table order
      {R"({"nAmE": 4, "name": 5})", 5, 0, 0},
      {R"({"name": 6, "name": 7})", 7, 0, 0},  // a later duplicate overrides
      {R"({"SIZE": 8})", 0, 0, 8},  // both ends of the alphabet fold, 'A' above and 'Z' here
  };
  for (const Case& c : cases) {
    // A new record for each row, so that a member the row does not name still reads 0.
    Cased got;
    ASSERT_TRUE(Decode(c.input, got).has_value()) << c.input;
    EXPECT_EQ(got.lower, c.lower) << c.input;
    EXPECT_EQ(got.upper, c.upper) << c.input;
    EXPECT_EQ(got.size, c.size) << c.input;
  }
}

// "k" stands before "K" so that a Kelvin sign, which equals neither exactly, must go to the
// lower-case entry.
struct Folded {
  int64_t k = 0;
  int64_t upper_k = 0;
  int64_t mask = 0;
  int64_t id = 0;
  static const Fields<Folded>& JsonFields() {
    static const Fields<Folded> f{
        Field<&Folded::k>("k"),
        Field<&Folded::upper_k>("K"),
        Field<&Folded::mask>("mask"),
        Field<&Folded::id>("id"),
    };
    return f;
  }
};

TEST(Record, KeysFoldAsInUnicodeBeyondASCII) {
  // U+212A KELVIN SIGN folds to k, U+017F LATIN SMALL LETTER LONG S to s;
  // the dotted and dotless i (U+0130, U+0131) fold to no ASCII letter.
  struct Case {
    std::string input;
    int64_t k, upper_k, mask, id;
  };
  // The last three rows must match nothing. Two Kelvin signs leave one over after "k"; "ma" with a
  // long s runs out before the k of "mask"; "I" and a Kelvin sign agree with "id" only in the
  // first letter. Literals are split before "d" because d is a hex digit and would otherwise be
  // read as part of the \x escape.
  const Case cases[] = {
      {"{\"\xe2\x84\xaa\": 1}", 1, 0, 0, 0},  // no exact match: the first entry
      {"{\"K\": 2}", 0, 2, 0, 0},              // an exact match wins
      {"{\"\xe2\x84\xaa\": 3, \"K\": 4}", 3, 4, 0, 0},
      {"{\"ma\xc5\xbfk\": 5}", 0, 0, 5, 0},
      {"{\"MA\xc5\xbf\xe2\x84\xaa\": 6}", 0, 0, 6, 0},
      {"{\"ma\\u017F\\u212a\": 7}", 0, 0, 7, 0},  // escaped: keys match once decoded
      {"{\"\xe2\x84\xaa\xe2\x84\xaa\": 8, \"ma\xc5\xbf\": 8, \"\xc5\xbf\": 8}", 0, 0, 0, 0},
      {"{\"\xc4\xb0" "d\": 9, \"\xc4\xb1" "d\": 9, \"\xc4\xb0\": 9}", 0, 0, 0, 0},
      {"{\"I\xe2\x84\xaa\": 10, \"\xe2\x84\xaa\xff\": 10}", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Folded got;
    ASSERT_TRUE(Decode(c.input, got).has_value()) << c.input;
    EXPECT_EQ(got.k, c.k) << c.input;
    EXPECT_EQ(got.upper_k, c.upper_k) << c.input;
    EXPECT_EQ(got.mask, c.mask) << c.input;
    EXPECT_EQ(got.id, c.id) << c.input;
  }
}

TEST(Record, NumbersBeyondADoubleAreSkippedUnderUnknownKeys) {
  const std::string huge = "1" + std::string(400, '0');
  // They are skipped like any value, the same way through both overloads
  // (bound to a field they are type errors: TypeErrorsNameTypeFieldAndOffset).
  const std::string skipped = "{\"x\": 1e400, \"id\": \"\\ud800\", \"y\": [-1E+0400, " + huge +
                              ", {\"z\": 12.5e99999999999}], \"created_at\": 7, \"w\": 1e400}";
  for (bool whole_string : {true, false}) {
    Job job;
    auto st = whole_string ? Decode(skipped, job) : Decode(std::string_view(skipped), job);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(job.id, "\xef\xbf\xbd");
    EXPECT_EQ(job.created_at, 7);
  }
  // Many digits of a number that fits are read as its value.
  Job job;
  ASSERT_TRUE(Decode("{\"limits\": {\"cpu\": " + huge + "e-398}}", job).has_value());
  // 10^400 times 10^-398 is 10^2. Converting the digits before applying the exponent would
  // overflow, as a double ends near 1.8 * 10^308.
  EXPECT_EQ(job.limits.cpu, 100.0);
}

TEST(Record, NullAndRepeatedKeysFollowTheMergeRules) {
  Job job;
  // The members start with values of their own, so that leaving one alone can be told from
  // resetting it to its default.
  job.id = "keep";
  job.created_at = 9;
  job.inputs = std::vector<IO>{IO{"old", std::nullopt, std::nullopt}};
  job.meta = std::map<std::string, Value>{{"old", 1}};
  job.primary = std::make_unique<IO>();
  job.primary->id = "kept";
  job.tags = {"old"};
  job.labels = {{"old", "1"}};
  ASSERT_TRUE(Decode(R"({
      "id": null, "created_at": null,
      "inputs": null,
      "meta": {"new": 2}, "meta": {"new": 3, "other": null},
      "primary": {"options": []},
      "limits": {"cpu": 1.5}, "limits": {"wait": 2},
      "tags": ["a", "b"], "tags": ["c"],
      "labels": null,
      "by_name": {"x": {"id": "1"}, "x": {"options": null}}
  })",
                     job)
                  .has_value());
  EXPECT_EQ(job.id, "keep");  // null leaves scalars alone
  EXPECT_EQ(job.created_at, 9);
  EXPECT_FALSE(job.inputs.has_value());  // and makes an optional list absent
  ASSERT_TRUE(job.meta.has_value());     // entries are added to the existing map
  // "old" was there before, "new" is 2 from the first object and then 3 from the second, and
  // "other" is an entry holding null rather than a missing one.
  EXPECT_EQ(*job.meta, (std::map<std::string, Value>{{"old", 1}, {"new", 3}, {"other", nullptr}}));
  ASSERT_NE(job.primary, nullptr);  // an existing object is filled in place
  EXPECT_EQ(job.primary->id, "kept");
  EXPECT_TRUE(job.primary->options.has_value());
  EXPECT_EQ(job.limits.cpu, 1.5);  // nested records are filled, not replaced
  EXPECT_EQ(job.limits.wait, 2u);
  EXPECT_EQ(job.tags, std::vector<std::string>{"c"});  // an array replaces the list
  EXPECT_TRUE(job.labels.empty());                     // null empties a plain map
  ASSERT_TRUE(job.by_name.has_value());  // a repeated map key replaces the entry
  ASSERT_NE(job.by_name->at("x"), nullptr);
  // The second "x" starts from a new IO, so the id "1" of the first is gone. The primary member
  // above differs: its object is filled in place and keeps its id.
  EXPECT_EQ(job.by_name->at("x")->id, "");

  // Runs on the same job because primary and meta both hold something by now, which null has to
  // remove.
  ASSERT_TRUE(Decode(R"({"primary": null, "meta": null})", job).has_value());
  EXPECT_EQ(job.primary, nullptr);
  EXPECT_FALSE(job.meta.has_value());
}

TEST(Record, TypeErrorsNameTypeFieldAndOffset) {
  struct Case {
    std::string input;
    std::string value;  // the offending value as written; its start is the offset
    std::string expected;
    std::string field;
    // What TypeError::value must hold: the kind of value found, followed by the number as written
    // where that is shown.
    std::string found;
  };
  // The integers lie just outside their types or would look valid after wrapping. 4294967296 is
  // 2^32, which wraps to 0 in 32 bits; 4294967295 fits uint32 but would become -1 in int32;
  // -3000000000 would become 1294967296. For an unsigned field even -0 is refused. The row of 309
  // nines is close to 10^309, beyond the largest double without any exponent.
  const Case cases[] = {
      // A number where text belongs is not shown: text fields hold secrets.
      {R"({"id": 98765})", "98765", "string", "id", "number"},
      {R"({"created_at": "5"})", R"("5")", "int64", "created_at", "string"},
      {R"({"created_at": 1.5})", "1.5", "int64", "created_at", "number 1.5"},
      {R"({"created_at": 1e3})", "1e3", "int64", "created_at", "number 1e3"},
      {R"({"created_at": 9223372036854775808})", "9223372036854775808", "int64", "created_at",
       "number 9223372036854775808"},
      {R"({"limits": {"memory": -1}})", "-1", "uint64", "limits.memory", "number -1"},
      {R"({"limits": {"memory": -0}})", "-0", "uint64", "limits.memory", "number -0"},
      {R"({"limits": {"memory": 18446744073709551616}})", "18446744073709551616", "uint64",
       "limits.memory", "number 18446744073709551616"},
      {R"({"limits": {"wait": 4294967296}})", "4294967296", "uint32", "limits.wait",
       "number 4294967296"},
      // Each width past either end, never wrapped into range.
      {R"({"limits": {"wait": -1}})", "-1", "uint32", "limits.wait", "number -1"},
      {R"({"limits": {"nice": -3000000000}})", "-3000000000", "int32", "limits.nice",
       "number -3000000000"},
      {R"({"limits": {"nice": -2147483649}})", "-2147483649", "int32", "limits.nice",
       "number -2147483649"},
      {R"({"limits": {"nice": 2147483648}})", "2147483648", "int32", "limits.nice",
       "number 2147483648"},
      {R"({"limits": {"nice": 4294967295}})", "4294967295", "int32", "limits.nice",
       "number 4294967295"},
      {R"({"created_at": -9223372036854775809})", "-9223372036854775809", "int64", "created_at",
       "number -9223372036854775809"},
      {R"({"limits": {"cpu": true}})", "true", "float64", "limits.cpu", "bool"},
      {R"({"limits": []})", "[]", "object", "limits", "array"},
      {R"({"tags": {}})", "{}", "array", "tags", "object"},
      {R"({"meta": [1]})", "[1]", "object", "meta", "array"},
      // Array indices and map keys are not part of the path.
      {R"({"inputs": [{}, {"cleanup": [{"max_files": -2}]}]})", "-2", "uint64",
       "inputs.cleanup.max_files", "number -2"},
      {R"({"by_name": {"k": {"options": [1]}}})", "1]", "string", "by_name.options", "number"},
      {R"({"primary": {"cleanup": [{"purge_on_delete": "yes"}]}})", R"("yes")", "bool",
       "primary.cleanup.purge_on_delete", "string"},
      {R"(  "top")", R"("top")", "object", "", "string"},
      // Numbers beyond a double are well-formed but fit no field, nor a
      // free-form value.
      {R"({"limits": {"cpu": 1e400}})", "1e400", "float64", "limits.cpu", "number 1e400"},
      {"{\"limits\": {\"cpu\": -" + std::string(309, '9') + "}}", "-" + std::string(309, '9'),
       "float64", "limits.cpu", "number -" + std::string(309, '9')},
      {R"({"created_at": 1e400})", "1e400", "int64", "created_at", "number 1e400"},
      {R"({"meta": {"a": [1, 1E+0400]}})", "1E+0400", "float64", "meta", "number 1E+0400"},
  };
  for (const Case& c : cases) {
    Job job;
    auto st = Decode(c.input, job);
    ASSERT_FALSE(st.has_value()) << c.input;
    const TypeError* te = st.error().Detail<TypeError>();
    // The pointer is null when the error carries another kind of detail, such as a syntax error,
    // so this must stop the test before the lines below read through it.
    ASSERT_NE(te, nullptr) << c.input << ": " << st.error().Message();
    EXPECT_EQ(te->expected, c.expected) << c.input;
    EXPECT_EQ(te->field, c.field) << c.input;
    EXPECT_EQ(te->value, c.found) << c.input;
    // The search finds the first occurrence, so a new row's value must not appear earlier in its
    // input. For {"id": 98765} the offset is 7.
    EXPECT_EQ(te->offset, static_cast<int64_t>(c.input.find(c.value))) << c.input;
  }
}

// The bad created_at comes first, a good id follows, and wait is a second type error. The id must
// still be stored, and the later error must not replace the first.
TEST(Record, DecodingGoesOnAfterATypeErrorAndKeepsTheFirst) {
  Job job;
  auto st = Decode(R"({"created_at": "x", "id": "later", "limits": {"wait": -1}})", job);
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().Detail<TypeError>(), nullptr);
  EXPECT_EQ(st.error().Detail<TypeError>()->field, "created_at");
  EXPECT_EQ(job.id, "later");
}

TEST(Record, ASyntaxErrorAnywhereWinsOverTypeErrors) {
  Job job;
  // The trailing comma sits inside the value of an unknown key, after a type error: skipped values
  // are checked for syntax too, and the earlier error gives way.
  const std::string input = "{\"created_at\": \"x\", \"id\": \"new\",\n \"ignored\": [1, 2,]}";
  auto st = Decode(input, job);
  ASSERT_FALSE(st.has_value());
  const SyntaxError* se = st.error().Detail<SyntaxError>();
  ASSERT_NE(se, nullptr) << st.error().Message();
  // The offset is that of the closing bracket, found where another element was due, not that of
  // the comma before it.
  EXPECT_EQ(se->offset, static_cast<int64_t>(input.find(",]") + 1));
}

TEST(Record, LargeDocumentsBindWhole) {
  // Hundreds of thousands of tokens, with skipped values and a type error
  // near the very end.
  std::string text = R"({"tags": [)";
  for (int i = 0; i < 150000; ++i) text += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  text += R"(], "unknown": [)";
  // Adds 100000 nested arrays under an unknown key between two bound lists, so that a miscounted
  // skip would disturb labels and what follows.
  for (int i = 0; i < 100000; ++i) text += i ? ",[1,{\"a\":2}]" : "[1,{\"a\":2}]";
  text += R"(], "labels": {)";
  for (int i = 0; i < 70000; ++i) {
    // The doubled backslash puts the escape itself into the document, so each label has to be
    // unescaped while it is read.
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\\u00e9" + std::to_string(i) + "\"";
  }
  text += R"(}, "meta": {"deep": [[[{"x": 1.5}]]]}, "created_at": "late"})";
  Job job;
  auto st = Decode(text, job);
  ASSERT_FALSE(st.has_value());
  const TypeError* te = st.error().Detail<TypeError>();
  ASSERT_NE(te, nullptr) << st.error().Message();
  EXPECT_EQ(te->field, "created_at");
  // Searches from the end, where the bad value was appended; the error must point there even after
  // a document this long.
  EXPECT_EQ(te->offset, static_cast<int64_t>(text.rfind("\"late\"")));
  ASSERT_EQ(job.tags.size(), 150000u);
  EXPECT_EQ(job.tags[0], "t0");
  // This index and the next lie on either side of 2^16, where an index cut to 16 bits would start
  // again at 0.
  EXPECT_EQ(job.tags[65535], "t65535");
  EXPECT_EQ(job.tags[65536], "t65536");
  EXPECT_EQ(job.tags.back(), "t149999");
  ASSERT_EQ(job.labels.size(), 70000u);
  EXPECT_EQ(job.labels["k0"], "v\u00e90");
  EXPECT_EQ(job.labels["k69999"], "v\u00e969999");
  ASSERT_TRUE(job.meta.has_value());
  EXPECT_EQ((*job.meta)["deep"],
            Value(Value::Array{Value::Array{Value::Array{Value::Object{{"x", 1.5}}}}}));
}

// The accepted side of the limits: one step beyond these values, as with -9223372036854775809, the
// type error test expects a refusal.
TEST(Record, IntegerLimitsAreAccepted) {
  Job job;
  ASSERT_TRUE(Decode(R"({"created_at": -9223372036854775808,
                         "limits": {"memory": 18446744073709551615, "wait": 4294967295, "cpu": -0,
                                    "nice": -2147483648}})",
                     job)
                  .has_value());
  EXPECT_EQ(job.created_at, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(job.limits.memory, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(job.limits.wait, std::numeric_limits<unsigned>::max());
  EXPECT_EQ(job.limits.nice, std::numeric_limits<int>::min());
  // -0 equals 0 in a comparison, so only the sign bit shows that it was kept. The encoder has to
  // write the sign again as well.
  EXPECT_TRUE(std::signbit(job.limits.cpu));
  EXPECT_NE(MustEncode(job).find("\"cpu\": -0,"), std::string::npos);

  // A second record, since one member cannot show its smallest and its largest value in the same
  // decode.
  Job upper;
  ASSERT_TRUE(Decode(R"({"created_at": 9223372036854775807,
                         "limits": {"memory": 0, "wait": 0, "nice": 2147483647}})",
                     upper)
                  .has_value());
  EXPECT_EQ(upper.created_at, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(upper.limits.nice, std::numeric_limits<int>::max());
}

TEST(Record, NaNCannotBeEncoded) {
  Job job;
  job.limits.cpu = std::nan("");
  auto out = Encode(job);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "unsupported value: NaN");
  // Infinity has no JSON form either. Only the failure is checked here, not its message.
  job.limits.cpu = -HUGE_VAL;
  EXPECT_FALSE(Encode(job).has_value());
}

// A codec of another component's own type: a duration kept as "<n>s".
struct Seconds {
  int64_t n = 0;
};
// Looks at the value before consuming it, so that a mismatch is reported while the decoder still
// stands on it, as DecodeRecordWith does for a value that is not an object.
struct SecondsCodec {
  static void Decode(Decoder& d, Seconds& out) {
    if (d.Peek() != Decoder::Kind::kString) return d.Mismatch("duration");
    std::string_view s = d.PeekText();
    // The empty check comes first because back() on an empty view is undefined. "30s" passes "30"
    // to the parser and gives 30; "soon" already fails on its last letter.
    if (s.empty() || s.back() != 's' || !internal::ParseInt64(s.substr(0, s.size() - 1), out.n)) {
      return d.Mismatch("duration", "string \"" + std::string(s) + "\"");
    }
    // Consumes the string whose text was peeked at above, so that the decoder can go on to the
    // next member.
    d.String();
  }
  static void Encode(Writer& w, const Seconds& in) { w.String(std::to_string(in.n) + "s"); }
};
struct Timed {
  Seconds timeout;
  static const Fields<Timed>& JsonFields() {
    // Seconds has no JsonFields of its own, so the table names the codec to use for it.
    static const Fields<Timed> f{Field<&Timed::timeout, SecondsCodec>("timeout")};
    return f;
  }
};

TEST(Record, AComponentCanBringItsOwnCodec) {
  Timed t;
  ASSERT_TRUE(Decode(R"({"timeout": "30s"})", t).has_value());
  EXPECT_EQ(t.timeout.n, 30);
  EXPECT_EQ(*Encode(t, Style::kCompact), R"({"timeout":"30s"})");
  auto st = Decode(R"({"timeout": "soon"})", t);
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().Detail<TypeError>(), nullptr);
  EXPECT_EQ(st.error().Detail<TypeError>()->expected, "duration");
  EXPECT_EQ(FormatError(R"({"timeout": "soon"})", st.error()).Message(),
            "expect type 'duration' for 'timeout' at line 1, character 13: "
            "cannot decode string \"soon\" into field \"timeout\" of type duration");
}

}  // namespace
}  // namespace orva::encoding::json
