/*
 * Checks the logger from both ends: what an entry holds while it is being built, seen through
 * AsEvent, and what reaches a writer once it is logged, kept by CaptureWriter. A Captured ties a
 * fresh root to such a writer, so its tests share no state and count events from zero. Wrapping
 * writers are tried with small writers that fail or detect overlap, and Sprintf and the level
 * texts against tables.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/printf.h"
#include "log/tee.h"

namespace orva::log {
namespace {

// Keeps a copy of every entry it is given.
class CaptureWriter final : public Writer {
 public:
  // The lock covers writes only. Tests read events directly, so all logging calls must have
  // finished by then.
  errors::Status Write(const Event& event) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(event);
    return {};
  }
  std::mutex mu;
  std::vector<Event> events;
};

// The order of the members matters: root's initialiser passes writer on, so writer must be
// declared, and thus constructed, first.
struct Captured {
  std::shared_ptr<CaptureWriter> writer = std::make_shared<CaptureWriter>();
  LoggerPtr root = New("Test")->WithOutput(writer);
};

// Throws std::bad_cast for a logger that is not an Event. The reference does not keep the entry
// alive: with a temporary LoggerPtr it may be used only within the same full expression.
const Event& AsEvent(const LoggerPtr& l) { return dynamic_cast<const Event&>(*l); }

TEST(Level, TextAndJSON) {
  struct Case {
    std::size_t level;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {0, "SILENT", R"("SILENT")"}, {1, "ERROR", R"("ERROR")"}, {2, "WARN", R"("WARN")"},
      {3, "INFO", R"("INFO")"},     {4, "DEBUG", R"("DEBUG")"},
      {5, "\u00af\\_(\u30c4)_/\u00af", "\"\u00af\\\\_(\u30c4)_/\u00af\""},
      {1000, "\u00af\\_(\u30c4)_/\u00af", "\"\u00af\\\\_(\u30c4)_/\u00af\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<Level>(c.level)), c.text) << c.level;
    EXPECT_EQ(MarshalJSON(static_cast<Level>(c.level)), c.json) << c.level;
  }
  // Bytes, not characters: 2 for each of the two macrons, 3 for the katakana letter and 1 for each
  // of the six ASCII characters, so 4 + 3 + 6 = 13.
  EXPECT_EQ(String(static_cast<Level>(5)).size(), 13u);
}

TEST(Logger, EmitsLevelMessageComponentAndCaller) {
  Captured c;
  c.root->Log("no level");
  c.root->Info()->Log("");
  c.root->Error()->Log("100% done");
  // The line below computes this call's line number as __LINE__ - 1, so the two must stay
  // adjacent.
  c.root->Debug()->Log("%d files in %s: %q", 3, "dir", "a\"b");
  const int line = __LINE__ - 1;
  ASSERT_EQ(c.writer->events.size(), 4u);
  const auto& e = c.writer->events;
  EXPECT_EQ(e[0].Level, Level::Debug);
  EXPECT_EQ(e[0].Message, "no level");
  EXPECT_EQ(e[1].Level, Level::Info);
  EXPECT_EQ(e[1].Message, "");
  EXPECT_EQ(e[2].Level, Level::Error);
  EXPECT_EQ(e[2].Message, "100% done");
  EXPECT_EQ(e[3].Message, R"(3 files in dir: "a\"b")");
  for (const auto& event : e) EXPECT_EQ(event.Component, "Test");
  EXPECT_TRUE(e[3].Caller.ends_with("logger_test.cpp:" + std::to_string(line))) << e[3].Caller;
  c.root->WithField("key", "x")->Warn()->Log("kept");
  EXPECT_EQ(c.writer->events.back().Level, Level::Warn);
}

TEST(Logger, WriteTrimsAndReportsFullCount) {
  Captured c;
  // One space, four letters, a space and a newline make 7 bytes: the count includes what is
  // trimmed away, so a caller using the logger as a sink sees no short write.
  auto n = c.root->Write(" text \n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 7u);
  ASSERT_TRUE(c.root->Info()->Write("%d 100%\t").has_value());
  // Unicode white space is trimmed too, not just ASCII. The byte 0xff in the next call is not
  // valid UTF-8 yet has to survive, and white space alone still emits an entry.
  ASSERT_TRUE(c.root->Write("\u00a0\u3000 wide \u2028\u0085").has_value());
  ASSERT_TRUE(c.root->Write(" \xff \n").has_value());
  ASSERT_TRUE(c.root->Write(" \r\n").has_value());
  ASSERT_EQ(c.writer->events.size(), 5u);
  EXPECT_EQ(c.writer->events[2].Message, "wide");
  EXPECT_EQ(c.writer->events[3].Message, "\xff");
  EXPECT_EQ(c.writer->events[4].Message, "");
  EXPECT_EQ(c.writer->events[0].Message, "text");
  EXPECT_EQ(c.writer->events[0].Level, Level::Debug);
  // The bytes are an argument, never a format.
  EXPECT_EQ(c.writer->events[1].Message, "%d 100%");
  EXPECT_EQ(c.writer->events[1].Level, Level::Info);
}

TEST(Logger, WithErrorStoresTheErrorOrAMissingValue) {
  Captured c;
  c.root->WithError(errors::Error("disk full"))->Log("a");
  c.root->WithError(std::nullopt)->Log("b");
  ASSERT_EQ(c.writer->events.size(), 2u);
  const Value& err = c.writer->events[0].Data.at("error");
  ASSERT_EQ(err.kind(), Value::Kind::Error);
  EXPECT_EQ(err.Err().Message(), "disk full");
  ASSERT_EQ(c.writer->events[1].Data.count("error"), 1u);
  EXPECT_TRUE(c.writer->events[1].Data.at("error").IsNull());
}

Fields NumberedFields(int from, int count) {
  Fields f;
  for (int i = from; i < from + count; ++i) f.emplace("k" + std::to_string(i), i);
  return f;
}

TEST(Logger, FieldBatchesAboveTheLimitAreDropped) {
  const LoggerPtr base = New("")->WithFields(NumberedFields(0, 1000));
  ASSERT_EQ(AsEvent(base).Data.size(), 1000u);
  // 1000 + 25 = 1025 is over kMaxFields, so none of the 25 is added, not even the 24 that would
  // fit. The next line shows that exactly 1024 is accepted.
  EXPECT_EQ(AsEvent(base->WithFields(NumberedFields(1000, 25))).Data.size(), 1000u);
  EXPECT_EQ(AsEvent(base->WithFields(NumberedFields(1000, 24))).Data.size(), 1024u);
  // Counted before merging: overwriting existing keys is refused too.
  const LoggerPtr overwrite = base->WithFields(NumberedFields(0, 25));
  EXPECT_EQ(AsEvent(overwrite).Data.at("k0").Int(), 0);
  EXPECT_TRUE(AsEvent(overwrite).Err().empty());
}

void Callback() {}

// A refused field does not take its batch with it: "kept" still arrives. The note quotes the key,
// so the quote inside a"b comes out escaped.
TEST(Logger, CallableFieldsAreRefusedWithANote) {
  const LoggerPtr l = New("")->WithFields({
      {"a\"b", [] {}},
      {"kept", "yes"},
      {"z", &Callback},
  });
  const Event& e = AsEvent(l);
  EXPECT_EQ(e.Err(), R"(can not add field "a\"b", can not add field "z")");
  EXPECT_EQ(e.Data.size(), 1u);
  EXPECT_EQ(e.Data.at("kept").Text(), "yes");
  // Notes travel with later derivations.
  const LoggerPtr later = l->WithField("f", [] {})->Info();
  EXPECT_EQ(AsEvent(later).Err(),
            R"(can not add field "a\"b", can not add field "z", can not add field "f")");
}

// The child holds from, to and backup, the second entry replaces to, and the last still has the
// two original fields. The parent was never given a level, so its own Log comes out at DEBUG while
// the parent itself stays at Silent.
TEST(Logger, DerivedLoggersNeverChangeTheirParents) {
  Captured c;
  const LoggerPtr parent = c.root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
  const LoggerPtr child = parent->WithField("backup", "/db/db_ff4.json")->Info();
  child->Log("Backup created");
  parent->Error()->WithField("to", "other")->Log("Failed");
  parent->Log("Plain");
  ASSERT_EQ(c.writer->events.size(), 3u);
  EXPECT_EQ(c.writer->events[0].Data.size(), 3u);
  EXPECT_EQ(c.writer->events[1].Data.at("to").Text(), "other");
  EXPECT_EQ(c.writer->events[1].Level, Level::Error);
  EXPECT_EQ(c.writer->events[2].Data.size(), 2u);
  EXPECT_EQ(c.writer->events[2].Data.at("to").Text(), "ffmpeg5");
  EXPECT_EQ(c.writer->events[2].Level, Level::Debug);
  EXPECT_EQ(AsEvent(parent).Level, Level::Silent);
  EXPECT_TRUE(AsEvent(parent).Message.empty());
}

// An entry stays bound to the root it came from. early and silent have no output, so their
// messages vanish; from_one was derived before the second output was set and still goes to first.
TEST(Logger, WithOutputLeavesEarlierEntriesOnTheOldOutput) {
  const LoggerPtr silent = New("C");
  const LoggerPtr early = silent->Info();
  auto first = std::make_shared<CaptureWriter>();
  auto second = std::make_shared<CaptureWriter>();
  const LoggerPtr one = silent->WithOutput(first);
  const LoggerPtr from_one = one->Info();
  const LoggerPtr two = one->WithOutput(second);
  early->Log("nowhere");
  silent->Log("nowhere either");
  from_one->Log("to first");
  two->Info()->Log("to second");
  ASSERT_EQ(first->events.size(), 1u);
  EXPECT_EQ(first->events[0].Message, "to first");
  ASSERT_EQ(second->events.size(), 1u);
  EXPECT_EQ(second->events[0].Message, "to second");
  EXPECT_EQ(second->events[0].Component, "C");
}

TEST(Logger, EveryEmissionGetsItsOwnTime) {
  Captured c;
  const LoggerPtr entry = c.root->Info()->WithField("n", 1);
  entry->Log("once");
  // Keeps the two stamps apart, so that the strict comparison below also holds on a clock with
  // coarse ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  entry->Log("twice");
  ASSERT_EQ(c.writer->events.size(), 2u);
  const auto at = [](const timespec& t) { return std::pair(t.tv_sec, t.tv_nsec); };
  EXPECT_GT(c.writer->events[0].Time.tv_sec, 0);
  EXPECT_GT(at(c.writer->events[1].Time), at(c.writer->events[0].Time));
  EXPECT_EQ(at(AsEvent(entry).Time), at(timespec{}));
}

TEST(SyncWriter, NeverRunsTheWrappedWriterTwiceAtOnce) {
  class Overlap final : public Writer {
   public:
    // fetch_add returns the earlier count, so anything but 0 means another thread is still inside;
    // the sleep widens the window in which that would show. calls can be a plain int because the
    // sync writer serialises the increments and it is read only after the joins: 4 threads times
    // 50 entries make 200.
    errors::Status Write(const Event&) override {
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inside.fetch_sub(1);
      ++calls;
      return {};
    }
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int calls = 0;
  };
  auto inner = std::make_shared<Overlap>();
  const LoggerPtr root = New("")->WithOutput(NewSyncWriter(inner));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&root] {
      for (int i = 0; i < 50; ++i) root->Info()->Log("x");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(inner->overlapped);
  EXPECT_EQ(inner->calls, 200);
}

TEST(SyncWriter, ReturnsTheWrappedError) {
  class Failing final : public Writer {
   public:
    errors::Status Write(const Event&) override { return errors::Fail("broken"); }
  };
  auto w = NewSyncWriter(std::make_shared<Failing>());
  Event e(nullptr);
  auto st = w->Write(e);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "broken");
}

TEST(Sprintf, Verbs) {
  struct Case {
    std::string format;
    std::vector<Value> args;
    std::string want;
  };
  // A wrong format leaves a marker in the text. %x is not supported but still uses up its
  // argument, whereas the lone % at the end uses none, so the 1 is reported as EXTRA as well.
  const std::vector<Case> cases = {
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%d %d", {-7, 18446744073709551615ull}, "-7 18446744073709551615"},
      {"%v %v %v %v", {true, 0.5, 1e21, nullptr}, "true 0.5 1e+21 <nil>"},
      {"%v", {Value(Value::List{1, "a"})}, "[1 a]"},
      {"%q", {"tab\there"}, R"("tab\there")"},
      {"%s: %q", {errors::Error("bad"), errors::Error("x\ny")}, R"(bad: "x\ny")"},
      {"100%% of %d", {3}, "100% of 3"},
      {"%d", {"text"}, "%!d(text)"},
      {"%s %s", {"one"}, "one %!s(MISSING)"},
      {"%s", {"a", 2}, "a%!(EXTRA 2)"},
      {"%x", {5}, "%!x(5)"},
      {"end %", {1}, "end %!(NOVERB)%!(EXTRA 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
  }
}


// Fails every write with its own text, counting the calls.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::string text) : text_(std::move(text)) {}
  errors::Status Write(const Event&) override {
    ++calls;
    return errors::Fail(text_);
  }
  int calls = 0;

 private:
  std::string text_;
};

TEST(TeeWriter, EveryWriterGetsEachEntryAndTheFirstFailureIsReturned) {
  // The failing writers sit between the capturing ones, so after gets its entries only if a
  // failure does not stop the round.
  auto before = std::make_shared<CaptureWriter>();
  auto broken = std::make_shared<FailingWriter>("first");
  auto also_broken = std::make_shared<FailingWriter>("second");
  auto after = std::make_shared<CaptureWriter>();
  const LoggerPtr root = New("T")->WithOutput(NewTeeWriter({before, broken, also_broken, after}));
  root->Warn()->WithField("k", 1)->Log("one");
  root->Error()->Log("two");
  for (const auto* w : {before.get(), after.get()}) {
    ASSERT_EQ(w->events.size(), 2u);
    EXPECT_EQ(w->events[0].Message, "one");
    EXPECT_EQ(w->events[0].Level, Level::Warn);
    EXPECT_EQ(w->events[0].Data.count("k"), 1u);
    EXPECT_EQ(w->events[1].Message, "two");
  }
  EXPECT_EQ((std::pair{broken->calls, also_broken->calls}), (std::pair{2, 2}));
  // Log returns nothing, so the status can only be seen by calling the tee directly.
  auto tee = NewTeeWriter({before, broken, also_broken});
  const errors::Status status = tee->Write(before->events[0]);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "first");
  EXPECT_TRUE(NewTeeWriter({before})->Write(before->events[0]).has_value());
}

}  // namespace
}  // namespace orva::log
