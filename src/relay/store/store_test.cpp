/*
 * Drives the JSON store through real files in a scratch directory and compares whole file texts
 * and exact error messages, so a change to either shows up here. The usual path is to write a
 * text, Load it, perhaps Store the result, then read the file back and list the directory for
 * leftover temporaries. A store remembers which file its last Load found, so tests that reuse one
 * store object depend on the order of Load and Store, while a fresh store that only writes goes by
 * the path alone. Two tests depend on their surroundings: one needs a build with crash points, the
 * other needs root to mount a small tmpfs.
 */
#include "relay/store/store.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "os/fd/fd.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::relay::store {
namespace {

namespace support = orva::testing::support;

// Enough processes to take the text well past one write buffer.
StoreData LargeData() {
  // 4000 processes with 40 options each make 160000 option strings, which takes the encoded text
  // past 4 MiB. The full-disk test relies on this size too, so shrinking the data can make it pass
  // the limit of its mount.
  StoreData data = NewStoreData();
  for (int i = 0; i < 4000; ++i) {
    auto p = std::make_unique<app::Process>();
    // The numbers are not padded, so the maps order these keys as text and not by number:
    // "ingest:10" comes before "ingest:2".
    p->ID = "ingest:" + std::to_string(i);
    p->Config = std::make_unique<app::Config>();
    app::ConfigIO in;
    in.Address = "rtsp://cam" + std::to_string(i) + ".local/live";
    in.Options = std::vector<std::string>(40, "-option" + std::to_string(i));
    p->Config->Input.emplace().push_back(std::move(in));
    (*data.Process)[p->ID] = std::move(p);
    (*data.Metadata.Process)["ingest:" + std::to_string(i)].emplace()["name"] = "cam <" + std::to_string(i) + ">";
  }
  return data;
}

// Gives each test an empty directory of its own and the path of a database in it that does not
// exist yet.
class StoreTest : public ::testing::Test {
 protected:
  // Runs before the scratch directory goes, which needs the mount gone.
  void TearDown() override {
    // Only the full-disk test sets mounted_. The directory is removed when scratch_ is destroyed,
    // which happens after TearDown, and a mount point cannot be removed.
    if (mounted_) umount(dir_.c_str());
  }

  // Loads `text` from db.json and stores it again; returns the new file.
  std::string RoundTrip(const std::string& text) {
    support::WriteFile(path_, text);
    // One store does both steps, so the Store below is held to the file this Load found.
    auto s = NewJSONStore(path_, nullptr);
    auto data = s->Load();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string. The empty string returned on failure then differs from the text the caller wants.
    EXPECT_TRUE(data.has_value()) << data.error().Message();
    if (!data) return "";
    auto st = s->Store(*data);
    EXPECT_TRUE(st.has_value()) << st.error().Message();
    return support::ReadFile(path_);
  }

  // Must stay declared before dir_ and path_: members are initialised in declaration order, and
  // both take their value from it.
  support::ScopedTempDir scratch_;
  const std::string dir_ = scratch_.path();
  const std::string path_ = scratch_.Join("db.json");
  bool mounted_ = false;
};

// Compared byte for byte: four spaces per level, empty maps as {} on one line, and no newline
// after the last brace.
constexpr char kEmptyDatabase[] = R"({
    "version": 4,
    "process": {},
    "metadata": {
        "system": {},
        "process": {}
    }
})";

TEST_F(StoreTest, MissingFileIsAnEmptyDatabaseAndStoreCreatesIt) {
  auto s = NewJSONStore(path_, nullptr);
  auto data = s->Load();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  EXPECT_EQ(data->Version, 4u);
  EXPECT_TRUE(data->IsEmpty());
  // IsEmpty alone would not tell an empty map from an absent one; callers may dereference these
  // three without a check.
  ASSERT_TRUE(data->Process && data->Metadata.System && data->Metadata.Process);
  // The Load before it recorded that no file was there, and the store must accept that state and
  // create the file.
  ASSERT_TRUE(s->Store(*data).has_value());
  EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(StoreTest, FullRecordsSurviveInTheStoreFormat) {
  const std::string want = support::ReadFile("testdata/messy_stored.json");
  // An empty expected text would equal what RoundTrip returns after a failed load, so a missing
  // test file is caught here.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(RoundTrip(support::ReadFile("testdata/messy.json")), want);
  // The written form is a fixed point.
  EXPECT_EQ(RoundTrip(want), want);
}

TEST_F(StoreTest, LoadedRecords) {
  support::WriteFile(path_, support::ReadFile("testdata/messy.json"));
  auto data = NewJSONStore(path_, nullptr)->Load();
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  const auto& procs = *data->Process;
  ASSERT_EQ(procs.size(), 3u);
  // A null process keeps its key and holds a null pointer, so code that walks the map has to check
  // each value.
  EXPECT_EQ(procs.at("null-proc"), nullptr);
  EXPECT_EQ(procs.at("a-proc")->Config, nullptr);
  const app::Process& b = *procs.at("b-proc");
  EXPECT_EQ(b.Reference, "cam <b> & co");
  ASSERT_NE(b.Config, nullptr);
  ASSERT_TRUE(b.Config->Input.has_value());
  const app::ConfigIO& in = b.Config->Input->at(0);
  // Load hands over "-stimeout" and its value as they are written; it does not migrate options.
  EXPECT_EQ(in.Options, (std::vector<std::string>{"-rtsp_transport", "tcp", "-stimeout", "5000000"}));
  EXPECT_FALSE(in.Cleanup.has_value());
  EXPECT_FALSE(b.Config->Options.has_value());
  EXPECT_EQ(b.Config->LimitCPU, 50.0);
  EXPECT_EQ(b.Config->Output->at(0).Cleanup->at(0).MaxFiles, 12u);
  EXPECT_EQ(data->Metadata.System->at("z").AsNumber(), 1e-7);
  // The key is present, or at() would throw, but its value is null: a third state beside a missing
  // key and an empty map.
  EXPECT_FALSE(data->Metadata.Process->at("a-proc").has_value());
  EXPECT_FALSE(data->IsEmpty());
}

TEST_F(StoreTest, NullAndMissingMapsAreStoredAsEmpty) {
  struct Case {
    const char* name;
    std::string in;
  };
  const Case cases[] = {
      {"process null", R"({"version": 4, "process": null, "metadata": {"system": {}, "process": {}}})"},
      {"no metadata", R"({"version": 4, "process": {}})"},
      {"metadata null", R"({"version": 4, "process": null, "metadata": null})"},
      {"only version", R"({"version": 4})"},
  };
  // All four end as the same text. For "process": null, the map is put in by Load after decoding,
  // so the store writes {} where the file had null.
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.in), kEmptyDatabase) << c.name;
  }
  // Metadata maps that are themselves null stay null.
  EXPECT_EQ(RoundTrip(R"({"version": 4, "metadata": {"system": null, "process": null}})"),
            "{\n    \"version\": 4,\n    \"process\": {},\n    \"metadata\": {\n"
            "        \"system\": null,\n        \"process\": null\n    }\n}");
}

TEST_F(StoreTest, RefusedFilesFailAndStayUnchanged) {
  struct Case {
    std::string text;
    // Only the start of the message, which leaves out the character position where the expected
    // text ends in "character ".
    std::string error;
  };
  const Case cases[] = {
      {R"({"version": 3, "process": {}})", "unsupported version of the DB file (want: 4, have: 3)"},
      {R"({"process": {}})", "unsupported version of the DB file (want: 4, have: 0)"},
      {R"({"version": 5})", "unsupported version of the DB file (want: 4, have: 5)"},
      {"{\n  \"version\": 4,\n  \"process\": {\n    \"a\": {]\n  }\n}",
       "syntax error at line 4, character "},
      {"{\"version\": \"4\"}", "expect type 'uint64' for 'version' at line 1, character "},
      {"{\"version\": 4,\n \"process\": {\"a\": {\"created_at\": 1.5}}}",
       "expect type 'int64' for 'process.created_at' at line 2, character "},
      {"{\"version\": 4, \"process\": {\"a\": {\"config\": {\"limit_memory_bytes\": -1}}}}",
       "expect type 'uint64' for 'process.config.limit_memory_bytes' at line 1, character "},
      {"", "syntax error at line "},
      // The version's verdict comes first, wherever the key is.
      {R"({"process": {"a": {"created_at": "x"}}, "version": 3})",
       "unsupported version of the DB file (want: 4, have: 3)"},
      {R"({"process": {"a": {"created_at": "x"}}, "version": "4"})",
       "expect type 'uint64' for 'version' at line 1, character "},
      {R"({"process": {"a": {"created_at": "x"}}, "version": 4})",
       "expect type 'int64' for 'process.created_at' at line 1, character "},
  };
  for (const auto& c : cases) {
    support::WriteFile(path_, c.text);
    auto data = NewJSONStore(path_, nullptr)->Load();
    ASSERT_FALSE(data.has_value()) << c.text;
    EXPECT_TRUE(data.error().Message().starts_with(c.error))
        << c.text << "\ngot: " << data.error().Message();
    // A refused load must leave the file for the user to repair or for another version to read.
    EXPECT_EQ(support::ReadFile(path_), c.text);
  }
}

TEST_F(StoreTest, FileSystemErrorsOfLoad) {
  support::WriteFile(dir_ + "/plain", "x");
  // A plain file in the middle of the path gives "not a directory", which is not the same as a
  // missing file. It must fail and not load as an empty database.
  auto through_file = NewJSONStore(dir_ + "/plain/db.json", nullptr)->Load();
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().Message(), "open " + dir_ + "/plain/db.json: not a directory");

  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  auto a_directory = NewJSONStore(path_, nullptr)->Load();
  // Removed before the assertions because mkfifo below needs the same name free.
  rmdir(path_.c_str());
  ASSERT_FALSE(a_directory.has_value());
  // The message says "read" and not "open": a directory passes the opening and is refused when its
  // bytes are asked for, while the FIFO below is refused at the opening.
  EXPECT_EQ(a_directory.error().Message(), "read " + path_ + ": is a directory");

  // Opening a FIFO for reading would wait for a writer for ever.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  auto a_fifo = NewJSONStore(path_, nullptr)->Load();
  unlink(path_.c_str());
  ASSERT_FALSE(a_fifo.has_value());
  EXPECT_EQ(a_fifo.error().Message(), "open " + path_ + ": not a regular file");
}

#ifdef ORVA_CRASH_POINTS
// Loads `path` in a child that pauses before each read of the file; at the
// `cut_at`-th pause the file is truncated to `cut_to` bytes. Returns the
// child's error message, or "loaded".
std::string LoadCutShort(const std::string& path, int cut_at, off_t cut_to) {
  // The pipe brings the child's result back, since the two processes share no memory after the
  // fork.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  os::fd::Fd read_end(fds[0]), write_end(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::setenv("ORVA_CRASH_AT", "before-read:db.json", 1);
    ::setenv("ORVA_CRASH_SIGNAL", "STOP", 1);
    // The variables are set after the fork, so only the child stops at its reads and the parent's
    // own loads run through.
    auto data = NewJSONStore(path, nullptr)->Load();
    const std::string out = data ? "loaded" : data.error().Message();
    (void)!::write(write_end.get(), out.data(), out.size());
    ::_exit(0);
  }
  // The read loop below ends only when no write end is left open, and this copy would keep it
  // waiting for ever.
  write_end.Close();
  int status = 0;
  // WUNTRACED makes waitpid report stops as well as the exit. Each stop is one pause; the loop
  // ends on the exit, whose status stays in `status` for the check at the end.
  for (int pause = 1; ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
       ++pause) {
    // The child is stopped here, so the file shrinks at a known point between its opening and its
    // next read, without a race.
    if (pause == cut_at) {
      EXPECT_EQ(::truncate(path.c_str(), cut_to), 0);
    }
    ::kill(child, SIGCONT);
  }
  // The child has already exited, so its message had to fit in the pipe's buffer; a longer one
  // would block its write and leave the loop above waiting.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}
#endif

// A file cut short while it is read (truncated by another process, on a
// FUSE file system whose daemon died) fails the load; a mapping of it
// would end the process with SIGBUS.
TEST_F(StoreTest, FileCutShortWhileReadFailsTheLoad) {
#ifndef ORVA_CRASH_POINTS
  GTEST_SKIP() << "needs a build with crash points";
#else
  // Large enough to be read in several parts at once, in letters that
  // show any part out of place.
  std::mt19937 random(7);
  // 20 MiB of letters from a fixed seed, so each run reads the same text and a failure can be
  // repeated.
  std::string letters(20 << 20, ' ');
  for (char& c : letters) c = static_cast<char>('a' + random() % 26);
  const std::string large = R"({"version": 4, "metadata": {"system": {"x": ")" + letters + "\"}}}";
  support::WriteFile(path_, large);
  // Loaded uncut first, to show that the failures below come from the cut and not from the text.
  auto whole = NewJSONStore(path_, nullptr)->Load();
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_TRUE(whole->Metadata.System->at("x") == encoding::json::Value(letters));

  // The file is read once, whatever it holds.
  const std::pair<std::string, std::string> cases[] = {
      {"small", kEmptyDatabase},
      {"several parts", large},
      {"a type error", R"({"version": 4, "process": {"a": {"created_at": "x"}}})"},
  };
  for (const auto& [what, text] : cases) {
    support::WriteFile(path_, text);
    // The cut comes before the first read, so exactly half the bytes arrive while the total stays
    // the size seen at opening: the empty database of 108 bytes gives "54 of 108". The text with
    // the type error reports the cut as well, because reading ends before decoding starts.
    const auto half = static_cast<off_t>(text.size() / 2);
    EXPECT_EQ(LoadCutShort(path_, 1, half),
              "read " + path_ + ": file cut short while it was read (" + std::to_string(half) +
                  " of " + std::to_string(text.size()) + " bytes)")
        << what;
  }
#endif
}

// A file read before it is loaded is decoded from the bytes read, not read
// again, and a store through it replaces only that file.
TEST_F(StoreTest, AFileReadFirstIsLoadedFromItsBytes) {
  // Both texts have the same length, so the size cannot tell them apart; only the key shows which
  // bytes were decoded.
  const std::string first = R"({"version": 4, "process": {"a": null}})";
  const std::string later = R"({"version": 4, "process": {"b": null}})";
  support::WriteFile(path_, first);
  auto file = FileRead::Open(path_);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ASSERT_TRUE(file->Exists());
  EXPECT_EQ(file->Status().st_size, static_cast<off_t>(first.size()));
  // Opening takes the status but reads no content.
  EXPECT_EQ(file->Bytes(), "");
  ASSERT_TRUE(file->Read().has_value());
  EXPECT_EQ(file->Bytes(), first);
  // Written over in place: the same file, other bytes.
  {
    // O_TRUNC without a rename keeps the inode, so the path still leads to the file that was
    // opened.
    os::fd::Fd fd(::open(path_.c_str(), O_WRONLY | O_TRUNC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::write(fd.get(), later.data(), later.size()), static_cast<ssize_t>(later.size()));
  }
  auto s = NewJSONStore(path_, nullptr);
  auto data = s->Load(*std::move(file));
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  EXPECT_EQ(data->Process->count("a"), 1u);
  EXPECT_EQ(data->Process->count("b"), 0u);
  // Accepted because the file's identity is unchanged, although its content is not: the check is
  // on which file it is, so the later text is overwritten.
  ASSERT_TRUE(s->Store(*data).has_value());
  EXPECT_NE(support::ReadFile(path_).find("\"a\": null"), std::string::npos);

  // Another file put under the name after the read is not replaced.
  auto read = FileRead::Open(path_);
  ASSERT_TRUE(read.has_value() && read->Read().has_value());
  support::WriteFile(dir_ + "/other.json", later);
  ASSERT_EQ(::rename((dir_ + "/other.json").c_str(), path_.c_str()), 0);
  // The load still succeeds, as the bytes were read before the rename. The conflict comes out only
  // in Store, which compares the file now under the name with the one opened.
  auto stale = s->Load(*std::move(read));
  ASSERT_TRUE(stale.has_value()) << stale.error().Message();
  auto stored = s->Store(*stale);
  ASSERT_FALSE(stored.has_value());
  EXPECT_NE(stored.error().Message().find("was replaced while it was being read"),
            std::string::npos)
      << stored.error().Message();
  EXPECT_EQ(support::ReadFile(path_), later);

  // No file: nothing to read, an empty database, which the store creates.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  auto none = FileRead::Open(path_);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Exists());
  ASSERT_TRUE(none->Read().has_value());
  // Each Load replaces what the store remembers, so the refusal above does not carry over to this
  // one.
  auto empty = s->Load(*std::move(none));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsEmpty());
  ASSERT_TRUE(s->Store(*empty).has_value());
  EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
}

TEST_F(StoreTest, StoreRefusesOtherVersionsAndWritesNothing) {
  StoreData data = NewStoreData();
  data.Version = 3;
  auto st = NewJSONStore(path_, nullptr)->Store(data);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "invalid version (have: 3, want: 4)");
  // The version is checked before any file is touched, so not even a temporary appears.
  EXPECT_TRUE(support::ListDir(dir_).empty());
}

TEST_F(StoreTest, StoreIntoAMissingDirectoryFails) {
  const std::string missing = dir_ + "/missing";
  auto st = NewJSONStore(missing + "/db.json", nullptr)->Store(NewStoreData());
  ASSERT_FALSE(st.has_value());
  const std::string msg = st.error().Message();
  // No Load came first, so the store works from the path. The message names the database file and
  // not the temporary one.
  EXPECT_TRUE(msg.starts_with("failed to store data: open " + missing + "/db.json")) << msg;
  EXPECT_TRUE(msg.ends_with(": no such file or directory")) << msg;
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_TRUE(support::ListDir(dir_).empty());
}

TEST_F(StoreTest, StoreReplacesAnExistingFileAndLeavesNoTemporary) {
  support::WriteFile(path_, R"({"version": 4, "process": {"old": null}})");
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  auto s = NewJSONStore(path_, nullptr);
  // Without a Load there is no file to expect, so whatever stands under the name is replaced,
  // unlike after a Load.
  ASSERT_TRUE(s->Store(NewStoreData()).has_value());
  EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(StoreTest, LargeDatabasesAreWrittenWhole) {
  const StoreData data = LargeData();
  // The reference is encoded in memory in one go, while the store streams its text in pieces; the
  // two must agree byte for byte.
  auto want = encoding::json::Encode(data);
  ASSERT_TRUE(want.has_value());
  ASSERT_GT(want->size(), 4u << 20);
  ASSERT_TRUE(NewJSONStore(path_, nullptr)->Store(data).has_value());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(support::ReadFile(path_) == *want) << "stored text differs from the encoding";
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
  auto loaded = NewJSONStore(path_, nullptr)->Load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  // Encoding the loaded data again compares every record at once, without an equality for
  // StoreData.
  auto again = encoding::json::Encode(*loaded);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *want) << "a large file did not read back whole";
}

TEST_F(StoreTest, TheFirstUnwritableNumberInFileOrderFailsTheStore) {
  // Large maps are encoded in pieces at the same time; the error reported
  // is still the one a front-to-back encoding meets first, and it is the
  // same for a number in the process map and in the metadata.
  support::WriteFile(path_, kEmptyDatabase);
  struct Case {
    int first_bad, second_bad;
    const char* want;
  };
  // The first case puts NaN at 3000 and -Inf at 200; "ingest:200" sorts first, so -Inf is reported
  // though NaN was set first. In the second, NaN at 1 comes before -Inf at 3999. Between them,
  // neither the order of setting nor the kind of number can decide the result.
  for (const Case& c : {Case{3000, 200, "unsupported value: -Inf"},
                        Case{1, 3999, "unsupported value: NaN"}}) {
    StoreData data = LargeData();
    auto meta = [&](int i) -> encoding::json::Value& {
      char id[32];
      std::snprintf(id, sizeof id, "ingest:%d", i);
      return (*(*data.Metadata.Process)[id])["name"];
    };
    meta(c.first_bad) = encoding::json::Value(std::nan(""));
    meta(c.second_bad) = encoding::json::Value(-HUGE_VAL);
    auto st = NewJSONStore(path_, nullptr)->Store(data);
    ASSERT_FALSE(st.has_value());
    // Map keys sort as text: "ingest:1" < "ingest:200" < "ingest:3000" < "ingest:3999".
    EXPECT_EQ(st.error().Message(), std::string("failed to store data: ") + c.want);
    // The fault turns up while text is already being made, so this shows that the old file is
    // replaced only after a complete encoding.
    EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
    EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
  }
  StoreData data = LargeData();
  (*data.Process)["ingest:2500"]->Config->LimitCPU = HUGE_VAL;
  auto st = NewJSONStore(path_, nullptr)->Store(data);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "failed to store data: unsupported value: +Inf");
  EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
}

TEST_F(StoreTest, FullDiskKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // 2 MiB hold the small database but not the text of LargeData, which is over 4 MiB, so the write
  // fails partway.
  ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m"), 0);
  // Set at once, so that TearDown unmounts even when a later ASSERT leaves the test early.
  mounted_ = true;
  support::WriteFile(path_, kEmptyDatabase);
  auto st = NewJSONStore(path_, nullptr)->Store(LargeData());
  ASSERT_FALSE(st.has_value());
  const std::string msg = st.error().Message();
  EXPECT_TRUE(msg.starts_with("failed to store data: write " + path_)) << msg;
  EXPECT_TRUE(msg.ends_with(": no space left on device")) << msg;
  EXPECT_EQ(support::ReadFile(path_), kEmptyDatabase);
  EXPECT_EQ(support::ListDir(dir_), std::vector<std::string>{"db.json"});
}

TEST_F(StoreTest, DebugEntriesNameTheFile) {
  // Keeps each entry as "LEVEL message file", so that one comparison covers the level, the wording
  // and the field. Data.at throws if an entry has no "file".
  class Capture final : public log::Writer {
   public:
    errors::Status Write(const log::Event& e) override {
      lines.push_back(std::string(log::String(e.Level)) + " " + e.Message + " " +
                      e.Data.at("file").Text());
      return {};
    }
    std::vector<std::string> lines;
  };
  // Shared with the logger, so the test can still read the lines after the store has written them.
  auto capture = std::make_shared<Capture>();
  auto s = NewJSONStore(path_, log::New("Store")->WithOutput(capture));
  ASSERT_TRUE(s->Load().has_value());  // missing file: nothing was read
  ASSERT_TRUE(s->Store(NewStoreData()).has_value());
  ASSERT_TRUE(s->Load().has_value());
  // Three calls give two entries, the store's and the second load's, in that order.
  EXPECT_EQ(capture->lines, (std::vector<std::string>{"DEBUG Stored data " + path_,
                                                      "DEBUG Read data " + path_}));
}

}  // namespace
}  // namespace orva::relay::store
