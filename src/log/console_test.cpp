/*
 * Checks the console output from the formatter up to a complete logger. Formatter tests build
 * entries with a fixed time and compare the text they give, which pins down order, quoting and
 * escape sequences. Writer tests send such entries to a memory buffer, a pipe, a temporary file
 * and a pseudo-terminal and read the bytes back, and one uses a descriptor that refuses writes.
 * The terminal test changes NO_COLOR and TERM, which a writer reads when it is made, so the order
 * of those calls matters.
 */
#include "log/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "testing/support/env.h"

namespace orva::log {
namespace {

namespace support = orva::testing::support;

// 2026-12-19T11:19:55Z plus a fraction that must not show.
Event FixedEvent(Level level, std::string message) {
  Event e(nullptr);
  e.Time = timespec{1797679195, 750000000};
  e.Level = level;
  e.Component = "Migration";
  e.Message = std::move(message);
  return e;
}

std::string Plain(const Event& e) { return NewConsoleFormatter(false)->String(e); }

TEST(ConsoleFormatter, LineLayout) {
  Event e = FixedEvent(Level::Info, "Backup created");
  // The keys are out of order here and come out sorted: backup, from, to.
  e.Data = {{"to", "ffmpeg5"}, {"backup", "/db/db_ff4.json"}, {"from", "ffmpeg4"}};
  EXPECT_EQ(Plain(e),
            "ts=2026-12-19T11:19:55Z level=INFO component=\"Migration\" msg=\"Backup created\" "
            "backup=\"/db/db_ff4.json\" from=\"ffmpeg4\" to=\"ffmpeg5\"\n");
  EXPECT_EQ(NewConsoleFormatter(false)->Bytes(e), Plain(e));

  // The named levels run from 0 to 4; 5 has no name and gives a fallback text. An empty component
  // is still written as "", while an empty message drops msg altogether.
  Event bare = FixedEvent(static_cast<Level>(5), "");
  bare.Component = "";
  EXPECT_EQ(Plain(bare), "ts=2026-12-19T11:19:55Z level=\u00af\\_(\u30c4)_/\u00af component=\"\"\n");

  // Far past the year 2262, where a 64-bit count of nanoseconds ends.
  Event late = FixedEvent(Level::Info, "");
  late.Time = timespec{10413792000, 999999999};
  EXPECT_EQ(Plain(late), "ts=2300-01-01T00:00:00Z level=INFO component=\"Migration\"\n");

  // The newline in the message must come out as a backslash and an n, or one entry would spread
  // over two lines.
  Event multi = FixedEvent(Level::Error, "first\nsecond");
  multi.Data = {{"b", 1}, {"a", 2}, {"c", 3}};
  EXPECT_EQ(Plain(multi),
            "ts=2026-12-19T11:19:55Z level=ERROR component=\"Migration\" "
            "msg=\"first\\nsecond\" a=2 b=1 c=3\n");
}

TEST(ConsoleFormatter, FieldValues) {
  struct Case {
    Value value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"te\"xt", R"("te\"xt")"},
      {errors::Error("open /db/db.json: no such file or directory"),
       R"("open /db/db.json: no such file or directory")"},
      {3, "3"},
      {-42, "-42"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {true, "true"},
      {0.5, "0.5"},
      {50.0, "50"},
      {Value(), "null"},
      {std::optional<errors::Error>(), "null"},
      {Value(Value::List{"a", "b"}), R"(["a","b"])"},
      {Value(Value::List{"<a&b>"}), R"(["\u003ca\u0026b\u003e"])"},
      {Value(Value::Object{{"z", 1}, {"a", Value(Value::List{})}}), R"({"z":1,"a":[]})"},
  };
  for (const auto& c : cases) {
    Event e = FixedEvent(Level::Info, "");
    e.Data = {{"v", c.value}};
    const std::string line = Plain(e);
    const std::string prefix = "ts=2026-12-19T11:19:55Z level=INFO component=\"Migration\" v=";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_EQ(line.substr(prefix.size()), c.want + "\n");
  }
}

TEST(ConsoleFormatter, UnencodableValueGivesTheQuotedEncoderError) {
  Event e = FixedEvent(Level::Info, "");
  // JSON has no NaN, so encoding fails; the line must still be complete, with the error's text as
  // the value.
  e.Data = {{"v", std::nan("")}};
  const std::string line = Plain(e);
  const auto at = line.find(" v=\"");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_NE(line.find("NaN", at), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("\"\n")) << line;
}

TEST(ConsoleFormatter, ColourSequences) {
  Event e = FixedEvent(Level::Error, "Failed");
  e.Data = {{"error", errors::Error("boom")}, {"n", 1}};
  EXPECT_EQ(NewConsoleFormatter(true)->String(e),
            "\x1b[90mts=\x1b[0m2026-12-19T11:19:55Z "
            "\x1b[90mlevel=\x1b[0m\x1b[31m\x1b[5mERROR\x1b[0m "
            "\x1b[90mcomponent=\x1b[0m\"Migration\" "
            "\x1b[90mmsg=\x1b[0m\"Failed\" "
            "\x1b[90merror=\x1b[0m\x1b[31m\"boom\"\x1b[0m "
            "\x1b[90mn=\x1b[0m1\n");
  struct Case {
    std::size_t level;
    std::string text;
  };
  // Warn, Info and Debug have a colour each; 0 (Silent) and the unnamed 7 stay plain. The space
  // that ends the search text below shows that nothing else follows the level.
  const Case levels[] = {{2, "\x1b[33mWARN\x1b[0m"},
                         {3, "\x1b[34mINFO\x1b[0m"},
                         {4, "\x1b[35mDEBUG\x1b[0m"},
                         {0, "SILENT"},
                         {7, "\u00af\\_(\u30c4)_/\u00af"}};
  for (const auto& c : levels) {
    const std::string line =
        NewConsoleFormatter(true)->String(FixedEvent(static_cast<Level>(c.level), ""));
    EXPECT_NE(line.find("\x1b[90mlevel=\x1b[0m" + c.text + " "), std::string::npos) << line;
  }
}

TEST(ConsoleWriter, ThresholdAndSilentEntries) {
  struct Case {
    Level threshold;
    std::string want;  // initials of the levels written, in order 0..4
  };
  const Case cases[] = {
      {Level::Info, "EWI"},
      {Level::Debug, "EWID"},
      {Level::Error, "E"},
      {Level::Silent, ""},
  };
  for (const auto& c : cases) {
    auto stream = std::make_shared<BufferStream>();
    auto writer = NewConsoleWriter(stream, c.threshold, true);
    // Runs from Silent (0) to Debug (4). The silent entry is left out even at the Debug threshold,
    // and a dropped entry still counts as a success.
    for (std::size_t l = 0; l <= 4; ++l) {
      ASSERT_TRUE(writer->Write(FixedEvent(static_cast<Level>(l), "m")).has_value());
    }
    std::string got;
    const std::string out = stream->Contents();
    for (std::size_t at = out.find("level="); at != std::string::npos;
         at = out.find("level=", at + 1)) {
      // "level=" has six characters, so this is the first letter of the level: W for level=WARN.
      got.push_back(out[at + 6]);
    }
    EXPECT_EQ(got, c.want) << String(c.threshold);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a memory stream is no terminal";
  }
}

TEST(ConsoleWriter, NoColourOnPipesAndFiles) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto writer = NewConsoleWriter(NewFdStream(fds[1], "pipe"), Level::Info, true);
  ASSERT_TRUE(writer->Write(FixedEvent(Level::Error, "to a pipe")).has_value());
  // With the write end closed, read would return 0 instead of blocking if nothing had been
  // written.
  close(fds[1]);
  char buf[512];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string line(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(line, Plain(FixedEvent(Level::Error, "to a pipe")));

  // mkstemp writes the chosen name over the X's, so path has to be a writable array.
  char path[] = "/tmp/console_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto file_writer = NewConsoleWriter(NewFdStream(fd, path), Level::Info, true);
  ASSERT_TRUE(file_writer->Write(FixedEvent(Level::Info, "to a file")).has_value());
  // The file began empty, so the position after the write is the number of bytes written; pread
  // then reads from 0 whatever the position.
  const off_t size = lseek(fd, 0, SEEK_CUR);
  ASSERT_GT(size, 0);
  std::string contents(static_cast<std::size_t>(size), '\0');
  ASSERT_EQ(pread(fd, contents.data(), contents.size(), 0), size);
  close(fd);
  unlink(path);
  EXPECT_EQ(contents, Plain(FixedEvent(Level::Info, "to a file")));
}

// A pseudo-terminal in raw mode, so that the bytes arrive unchanged.
struct Terminal {
  Terminal() {
    termios raw{};
    // Raw mode turns off output processing, which would otherwise send a newline as carriage
    // return and newline.
    cfmakeraw(&raw);
    ok = openpty(&master, &slave, nullptr, &raw, nullptr) == 0;
  }
  ~Terminal() {
    if (ok) {
      close(master);
      close(slave);
    }
  }
  // Collects output until it ends in a newline or 200 ms pass with nothing to read. A line that
  // comes in pieces is put together, and a missing one gives whatever there is instead of
  // blocking.
  std::string ReadAvailable() const {
    std::string out;
    char buf[1024];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 200) == 1) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (out.ends_with('\n')) break;
    }
    return out;
  }
  bool ok = false;
  // The writers write to slave, which isatty accepts as a terminal, and the test reads the bytes
  // back from master.
  int master = -1;
  int slave = -1;
};

TEST(ConsoleWriter, ColourOnATerminalUnlessNoColorIsSet) {
  Terminal tty;
  ASSERT_TRUE(tty.ok) << "openpty failed";
  Event e = FixedEvent(Level::Info, "Backup created");
  e.Data = {{"backup", "/db/db_ff4.json"}};

  support::ScopedEnv env("NO_COLOR", std::nullopt);
  // Both variables must be absent here, or the environment the test was started in could turn
  // colour off.
  env.Unset("TERM");
  auto coloured = NewConsoleWriter(NewFdStream(tty.slave, "tty"), Level::Info, true);
  ASSERT_TRUE(coloured->Write(e).has_value());
  EXPECT_EQ(tty.ReadAvailable(),
            "\x1b[90mts=\x1b[0m2026-12-19T11:19:55Z \x1b[90mlevel=\x1b[0m\x1b[34mINFO\x1b[0m "
            "\x1b[90mcomponent=\x1b[0m\"Migration\" \x1b[90mmsg=\x1b[0m\"Backup created\" "
            "\x1b[90mbackup=\x1b[0m\"/db/db_ff4.json\"\n");

  auto not_asked = NewConsoleWriter(NewFdStream(tty.slave, "tty"), Level::Info, false);
  ASSERT_TRUE(not_asked->Write(e).has_value());
  EXPECT_EQ(tty.ReadAvailable(), Plain(e));

  env.Set("NO_COLOR", "1");
  auto refused = NewConsoleWriter(NewFdStream(tty.slave, "tty"), Level::Info, true);
  // Gone again before the write: the line is plain because the writer decided when it was made.
  env.Unset("NO_COLOR");
  ASSERT_TRUE(refused->Write(e).has_value());
  EXPECT_EQ(tty.ReadAvailable(), Plain(e));

  env.Set("NO_COLOR", "");
  auto empty_no_color = NewConsoleWriter(NewFdStream(tty.slave, "tty"), Level::Info, true);
  env.Unset("NO_COLOR");
  ASSERT_TRUE(empty_no_color->Write(e).has_value());
  EXPECT_NE(tty.ReadAvailable().find("\x1b[34mINFO"), std::string::npos);

  // A terminal that takes no escape sequences; any other TERM is coloured.
  for (const char* term : {"dumb", "xterm-256color"}) {
    SCOPED_TRACE(term);
    support::ScopedEnv term_env("TERM", term);
    auto writer = NewConsoleWriter(NewFdStream(tty.slave, "tty"), Level::Info, true);
    ASSERT_TRUE(writer->Write(e).has_value());
    EXPECT_EQ(tty.ReadAvailable() == Plain(e), std::string_view(term) == "dumb");
  }
}

TEST(ConsoleWriter, FailedWriteIsReturnedAndDroppedByLog) {
  // Opened for reading only, so that write fails with EBADF.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  auto writer = NewConsoleWriter(NewFdStream(fd, "/dev/null"), Level::Info, false);
  auto st = writer->Write(FixedEvent(Level::Info, "lost"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "write /dev/null: bad file descriptor");
  // Log has no way to report it and must carry on.
  const LoggerPtr root = New("C")->WithOutput(writer);
  root->Info()->Log("lost too");
  auto n = root->Info()->Write("lost as well\n");
  ASSERT_TRUE(n.has_value());
  // All 13 bytes of the text count as taken although the writer failed.
  EXPECT_EQ(*n, 13u);
  close(fd);
}

TEST(ConsoleWriter, LoggerEndToEnd) {
  auto stream = std::make_shared<BufferStream>();
  const LoggerPtr root = New("Migration")->WithOutput(NewConsoleWriter(stream, Level::Info, true));
  const LoggerPtr logger = root->WithFields({{"from", "ffmpeg4"}, {"to", "ffmpeg5"}});
  // Debug lies beyond the writer's Info threshold, so this entry is dropped.
  logger->Debug()->WithField("file", "/db/db.json")->Log("Read data");
  logger->Error()->WithError(errors::Error("bad \"thing\""))->Log("Loading configuration failed");
  const std::string out = stream->Contents();
  ASSERT_EQ(out.find("Read data"), std::string::npos);
  const auto ts_end = out.find(' ');
  ASSERT_NE(ts_end, std::string::npos);
  // Compares all that follows the stamp, which also shows that there is just one line. The
  // logger's fields and the entry's own are sorted together.
  EXPECT_EQ(out.substr(ts_end),
            " level=ERROR component=\"Migration\" msg=\"Loading configuration failed\" "
            "error=\"bad \\\"thing\\\"\" from=\"ffmpeg4\" to=\"ffmpeg5\"\n");
  // The stamp is the real time here, so only its length, start and end are checked.
  EXPECT_EQ(ts_end, std::string("ts=2026-12-19T11:19:55Z").size());
  EXPECT_TRUE(out.starts_with("ts=20")) << out;
  EXPECT_EQ(out[ts_end - 1], 'Z');
}

}  // namespace
}  // namespace orva::log
