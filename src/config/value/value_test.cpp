/*
 * Exercises the value kinds through their shared interface, with a local variable standing in for
 * the record field. Each value keeps a pointer to that variable, so a test can either go through
 * Set or write the variable directly and then ask Validate, IsEmpty or String about it. Direct
 * writes reach contents that Set would refuse or rewrite. Because construction stores the default
 * into the field, test contents are assigned after the value exists. Path kinds run against real
 * entries made by the Scratch fixture, and tenant input is built with the local Base64 encoder.
 */
#include "config/value/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testing/support/env.h"
#include "testing/support/files.h"
#include "testing/support/temp_dir.h"

namespace orva::config::value {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Packs three bytes into 24 bits and emits them as four 6-bit digits, most significant first.
// "[1]" is 5b 31 5d, which splits into 22, 51, 5, 29 and gives "WzFd".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for inputs shorter than two bytes. The loop leaves zero, one or two bytes over.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter for bytes from 0x80 up, such as the "\xe9" in a tenant below: where char is
    // signed they would sign-extend and overwrite the neighbouring bits.
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    // Shifts bind tighter than &, so this is (v >> s) & 63 with s taking 18, 12, 6 and 0.
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[v >> s & 63];
  }
  // One byte left: its 8 bits are widened with zeros to 12, giving two digits, and "==" fills the
  // group of four.
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left: 16 bits widened to 18 give three digits and a single "=".
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                       static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// Success maps to a marker text, so a check that expected an error fails with a readable mismatch
// instead of reading an error that is not there.
std::string ErrorOf(const errors::Status& st) {
  return st ? std::string("<ok>") : st.error().Message();
}

// A scratch directory with a regular file, a directory and a named pipe.
class Scratch : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so no test sees a half-built
  // directory. The pipe supplies a path that exists but is neither a regular file nor a directory.
  void SetUp() override {
    support::WriteFile(file_, "x");
    ASSERT_EQ(mkdir(subdir_.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }

  // Must stay the first member: members are initialised in declaration order, and the paths below
  // are computed from it.
  support::ScopedTempDir scratch_;
  const std::string dir_ = scratch_.path();
  const std::string file_ = scratch_.Join("file");
  const std::string subdir_ = scratch_.Join("sub");
  const std::string fifo_ = scratch_.Join("fifo");
};

TEST(TextKinds, SetReplacesFieldAndDefaultsAreStored) {
  std::string s = "old";
  auto v = NewString(&s, "def");
  EXPECT_EQ(s, "def");
  EXPECT_FALSE(v->IsEmpty());
  // Empty text is accepted and stored; it makes the value count as unset but is no validation
  // error.
  ASSERT_TRUE(v->Set(""));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(v->IsEmpty());
  EXPECT_TRUE(v->Validate());
}

TEST(Address, BarePortMeansAllInterfaces) {
  std::string a;
  auto v = NewAddress(&a, ":8080");
  // A text without a host gets the colon put in front, while one that already has host and port is
  // stored as given.
  ASSERT_TRUE(v->Set("8080"));
  EXPECT_EQ(a, ":8080");
  ASSERT_TRUE(v->Set("0.0.0.0:8080"));
  EXPECT_EQ(a, "0.0.0.0:8080");

  // In these cases IsEmpty follows Validate: an address without a numerical port counts as unset.
  // For a required variable, Variables::Validate therefore records both the address error and the
  // missing value.
  const struct {
    const char* text;
    const char* error;  // nullptr: valid
  } cases[] = {
      {":8080", nullptr},
      {"[::1]:1935", nullptr},
      {":http", "the port must be numerical"},
      {"127.0.0.1:", "the port must be numerical"},
      {"localhost", "address localhost: missing port in address"},
      {"", "missing port in address"},
  };
  for (const auto& c : cases) {
    // Written straight into the field, so Validate sees the text without the rewriting that Set
    // does for a bare port.
    a = c.text;
    if (c.error == nullptr) {
      EXPECT_TRUE(v->Validate()) << c.text;
      EXPECT_FALSE(v->IsEmpty()) << c.text;
    } else {
      EXPECT_EQ(ErrorOf(v->Validate()), c.error) << c.text;
      EXPECT_TRUE(v->IsEmpty()) << c.text;
    }
  }
}

TEST(URL, EmptyOrSchemeAndHost) {
  std::string u;
  auto v = NewURL(&u, "https://service.orva.invalid/");
  EXPECT_TRUE(v->Validate());
  u = "";
  EXPECT_TRUE(v->Validate());
  EXPECT_TRUE(v->IsEmpty());
  // Set stores these without complaint and leaves the refusal to Validate. The first lacks a
  // scheme, the second a host, the third both.
  for (const char* bad : {"service.orva.invalid", "http://", "/path"}) {
    ASSERT_TRUE(v->Set(bad));
    EXPECT_EQ(ErrorOf(v->Validate()), std::string(bad) + " is not a valid URL");
  }
  // Messages and logs never show a password; the field keeps it.
  ASSERT_TRUE(v->Set("//svc:S3CRETtoken@service.orva.invalid/"));
  // The text has no scheme, so it is invalid, yet the password must still be hidden in the error.
  // String returns the field unchanged, which is why output meant for logs has to come from
  // Redacted.
  EXPECT_EQ(ErrorOf(v->Validate()), "//svc:xxxxx@service.orva.invalid/ is not a valid URL");
  EXPECT_EQ(v->Redacted(), "//svc:xxxxx@service.orva.invalid/");
  EXPECT_EQ(v->String(), "//svc:S3CRETtoken@service.orva.invalid/");
}

TEST(Email, StoresOnlyTheAddress) {
  std::string e;
  auto v = NewEmail(&e, "cert-admin@orva.invalid");
  EXPECT_TRUE(v->Validate());
  ASSERT_TRUE(v->Set("Jane Doe <jane@example.org>"));
  EXPECT_EQ(e, "jane@example.org");

  // Set refuses the empty text although Validate accepts an empty field below. Both refused calls
  // leave the earlier address in place.
  auto st = v->Set("");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("invalid mail address"));
  EXPECT_EQ(e, "jane@example.org");
  EXPECT_FALSE(v->Set("not an address"));
  EXPECT_EQ(e, "jane@example.org");

  // Assigned directly because Set would not take it; an empty field is how an address that was not
  // configured looks, and it validates.
  e = "";
  EXPECT_TRUE(v->Validate());
  e = "broken@";
  EXPECT_THAT(ErrorOf(v->Validate()), HasSubstr("\"broken@\""));
}

TEST_F(Scratch, DirMustDirAndFileChecks) {
  std::string d, m, f;
  auto dir = NewDir(&d, "");
  auto must = NewMustDir(&m, "");
  auto file = NewFile(&f, "");
  const std::string missing = dir_ + "/missing";

  // The three kinds differ on blank text: the directory check lets it pass as no path, the
  // mandatory one reports an empty name, and the file check takes it literally. That last message
  // has four leading blanks, three from the path and one from the wording.
  const struct {
    std::string text;
    std::string dir_error, must_error, file_error;  // "" means valid
  } cases[] = {
      {"", "", "path name must not be empty", ""},
      {"   ", "", "path name must not be empty", "    does not exist"},
      {subdir_, "", "", subdir_ + " is not a regular file"},
      {file_, file_ + " is not a directory", file_ + " is not a directory", ""},
      {fifo_, fifo_ + " is not a directory", fifo_ + " is not a directory",
       fifo_ + " is not a regular file"},
      {missing, missing + " does not exist", missing + " does not exist",
       missing + " does not exist"},
  };
  for (const auto& c : cases) {
    // The three values watch separate fields, so one row is put into all of them before any check
    // runs.
    d = m = f = c.text;
    EXPECT_EQ(dir->Validate() ? "" : dir->Validate().error().Message(), c.dir_error)
        << c.text;
    EXPECT_EQ(must->Validate() ? "" : must->Validate().error().Message(),
              c.must_error)
        << c.text;
    EXPECT_EQ(file->Validate() ? "" : file->Validate().error().Message(),
              c.file_error)
        << c.text;
  }
  // White space in the Unicode sense counts as no path; other characters
  // that look blank are a path.
  for (const std::string ws : {"\u00a0", "\u3000\t\u2028"}) {
    d = m = ws;
    EXPECT_TRUE(dir->Validate()) << ws;
    EXPECT_EQ(ErrorOf(must->Validate()), "path name must not be empty") << ws;
  }
  d = m = "\u200b";
  EXPECT_EQ(ErrorOf(dir->Validate()), "\u200b does not exist");
  EXPECT_EQ(ErrorOf(must->Validate()), "\u200b does not exist");

  // Only the empty text is empty; blanks are not.
  d = "   ";
  EXPECT_FALSE(dir->IsEmpty());
  d = "";
  EXPECT_TRUE(dir->IsEmpty());
}

TEST_F(Scratch, ExecLooksUpLikeAShell) {
  const std::string tool = subdir_ + "/tool";
  support::WriteScript(tool, "");
  const std::string plain = subdir_ + "/plain";
  // Mode 0644 has no execute bit, so this file is found in PATH but must still be refused.
  support::WriteFile(plain, "data", 0644);
  // The mode given to mkdir is reduced by the umask, that of chmod is not, so the directory can be
  // searched whatever umask the tests run under.
  ASSERT_EQ(chmod(subdir_.c_str(), 0755), 0);

  // The first entry has no such directory, so finding "tool" shows that the lookup goes on to the
  // next entry.
  support::ScopedEnv path("PATH", "/nonexistent:" + subdir_);

  std::string e;
  auto v = NewExec(&e, "tool");
  // The directory itself is among the failures: its mode 0755 carries execute bits, but a
  // directory is not a program.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"tool", true},     {tool, true},        {"plain", false},
      {plain, false},     {"missing", false},  {subdir_, false},
      {"sub/tool", false},  // contains "/", so relative to the working dir
  };
  for (const auto& c : cases) {
    e = c.text;
    if (c.ok) {
      EXPECT_TRUE(v->Validate()) << c.text;
    } else {
      EXPECT_EQ(ErrorOf(v->Validate()), c.text + " not found or is not executable");
    }
  }
  // With no name to print, the message starts with the blank that normally follows the name.
  e = "";
  EXPECT_EQ(ErrorOf(v->Validate()), " not found or is not executable");
}

TEST(AbsolutePath, CleansOnConstructionAndSet) {
  std::string p;
  auto v = NewAbsolutePath(&p, "/live/./");
  EXPECT_EQ(p, "/live");
  // The doubled slash collapses, "." disappears, "c/.." cancels out and the trailing slash goes,
  // leaving "/a/b/d".
  ASSERT_TRUE(v->Set("/a//b/./c/../d/"));
  EXPECT_EQ(p, "/a/b/d");
  EXPECT_TRUE(v->Validate());
  // Cleaning turns the empty text into ".", so Set succeeds and it is Validate that rejects the
  // result as relative.
  ASSERT_TRUE(v->Set(""));
  EXPECT_EQ(p, ".");
  EXPECT_EQ(ErrorOf(v->Validate()), ". is not an absolute path");
  ASSERT_TRUE(v->Set("live"));
  EXPECT_EQ(ErrorOf(v->Validate()), "live is not an absolute path");
}

TEST(Bool, FailedSetKeepsTheField) {
  bool b = false;
  auto v = NewBool(&b, true);
  EXPECT_TRUE(b);
  EXPECT_EQ(v->String(), "true");
  // The last entry shows that blanks are not trimmed before parsing. The field stays true after
  // each failure.
  for (const char* bad : {"yes", "on", "", " true"}) {
    auto st = v->Set(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_THAT(st.error().Message(), HasSubstr(std::string("\"") + bad + "\""));
    EXPECT_TRUE(b);
  }
  ASSERT_TRUE(v->Set("FALSE"));
  EXPECT_FALSE(b);
  // False counts as unset, so marking a boolean as required means that it has to be true.
  EXPECT_TRUE(v->IsEmpty());
  EXPECT_EQ(v->String(), "false");
  ASSERT_TRUE(v->Set("1"));
  EXPECT_TRUE(b);
}

TEST(Integers, SyntaxPerKind) {
  int64_t i = 0, i64 = 0;
  uint64_t u = 0;
  auto vi = NewInt(&i, 7);
  auto vi64 = NewInt64(&i64, 7);
  auto vu = NewUint64(&u, 7);
  EXPECT_EQ(vi->String(), "7");
  // An absent number means that Set must fail. NewInt reads plain decimal, the 64-bit kinds also
  // take base prefixes and underscores: "017" is 17 for the first but octal for the others, 1 * 8
  // + 7 = 15. The unsigned kind refuses any sign, even "+".
  const struct {
    const char* text;
    std::optional<int64_t> as_int, as_int64;
    std::optional<uint64_t> as_uint64;
  } cases[] = {
      {"0x10", std::nullopt, 16, 16u},     {"0o17", std::nullopt, 15, 15u},
      {"017", 17, 15, 15u},                {"0b101", std::nullopt, 5, 5u},
      {"1_000", std::nullopt, 1000, 1000u}, {"-1", -1, -1, std::nullopt},
      {"+1", 1, 1, std::nullopt},          {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // 99 is no row's expected result, so finding it afterwards proves that a failed Set left the
    // field alone.
    i = i64 = 99;
    u = 99;
    EXPECT_EQ(vi->Set(c.text).has_value(), c.as_int.has_value()) << c.text;
    EXPECT_EQ(i, c.as_int.value_or(99)) << c.text;
    EXPECT_EQ(vi64->Set(c.text).has_value(), c.as_int64.has_value()) << c.text;
    EXPECT_EQ(i64, c.as_int64.value_or(99)) << c.text;
    EXPECT_EQ(vu->Set(c.text).has_value(), c.as_uint64.has_value()) << c.text;
    EXPECT_EQ(u, c.as_uint64.value_or(99)) << c.text;
  }
  // The sign comes before the base prefix, and String prints decimal whatever base was read.
  ASSERT_TRUE(vi64->Set("-0x10"));
  EXPECT_EQ(vi64->String(), "-16");
  i = 0;
  EXPECT_TRUE(vi->IsEmpty());
}

TEST(Port, RangeCheck) {
  int64_t p = 1;
  auto v = NewPort(&p, 0);
  EXPECT_TRUE(v->IsEmpty());
  EXPECT_TRUE(v->Validate());
  // Set takes any of these decimal numbers and stores them; the range is checked in Validate. Zero
  // is in range but counts as unset, as the default above shows.
  const std::pair<const char*, const char*> cases[] = {
      {"65535", nullptr},
      {"1", nullptr},
      {"65536", "65536 is not in the range of [0, 65535]"},
      {"-1", "-1 is not in the range of [0, 65535]"},
  };
  for (const auto& [text, error] : cases) {
    ASSERT_TRUE(v->Set(text)) << text;
    if (error == nullptr) {
      EXPECT_TRUE(v->Validate()) << text;
    } else {
      EXPECT_EQ(ErrorOf(v->Validate()), error);
    }
  }
  EXPECT_FALSE(v->Set("0x10"));
}

TEST(TimeKind, PrintsWithoutFraction) {
  // Starts from a time that is not zero, so the check below proves that construction stored the
  // default.
  Time t{123, 0, Zone::kUTC, 0};
  auto v = NewTime(&t, Time{});
  EXPECT_TRUE(t.IsZero());
  EXPECT_TRUE(v->IsEmpty());
  EXPECT_EQ(v->String(), "0001-01-01T00:00:00Z");
  // The field keeps the nanoseconds while String leaves them out, so the printed form can hold
  // less than the field.
  ASSERT_TRUE(v->Set("2023-05-06T07:08:09.987654321Z"));
  EXPECT_EQ(t.nanos, 987654321);
  EXPECT_EQ(v->String(), "2023-05-06T07:08:09Z");
  EXPECT_FALSE(v->IsEmpty());
  const Time before = t;
  auto st = v->Set("yesterday");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("\"yesterday\""));
  EXPECT_EQ(t, before);
}

TEST(StringList, SplitTrimDropAndJoin) {
  Strings field;
  auto comma = NewStringList(&field, std::nullopt, ",");
  ASSERT_TRUE(field.has_value());
  EXPECT_TRUE(comma->IsEmpty());
  EXPECT_EQ(comma->String(), "(empty)");

  // Splits into " a", " ", "b " and an empty last piece; trimming leaves "a", "", "b", "" and the
  // empty ones are dropped.
  ASSERT_TRUE(comma->Set(" a, ,b ,"));
  EXPECT_THAT(*field, ElementsAre("a", "b"));
  EXPECT_EQ(comma->String(), "a,b");
  // An empty text clears the list but leaves it present, which differs from the absent list tested
  // at the end.
  ASSERT_TRUE(comma->Set(""));
  ASSERT_TRUE(field.has_value());
  EXPECT_TRUE(field->empty());
  EXPECT_TRUE(comma->IsEmpty());
  EXPECT_EQ(comma->String(), "(empty)");

  // With a blank as separator, the double blank makes an empty piece that is dropped, and a comma
  // is an ordinary character that stays in "a,".
  Strings spaced;
  auto blank = NewStringList(&spaced, std::nullopt, " ");
  ASSERT_TRUE(blank->Set("a  b"));
  EXPECT_THAT(*spaced, ElementsAre("a", "b"));
  EXPECT_EQ(blank->String(), "a b");
  ASSERT_TRUE(blank->Set("a, b"));
  EXPECT_THAT(*spaced, ElementsAre("a,", "b"));

  // An absent list (null in a file) prints and counts as empty.
  field.reset();
  EXPECT_TRUE(comma->IsEmpty());
  EXPECT_EQ(comma->String(), "(empty)");
  EXPECT_TRUE(comma->Validate());
}

// Every character with the Unicode White_Space property, and characters that
// look blank but are not white space.
constexpr const char* kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f",
    "\u205f", "\u3000"};
constexpr const char* kNotWhiteSpace[] = {
    "\u200b",  // zero width space
    "\ufeff",  // byte order mark
    "\u180e",  // Mongolian vowel separator (white space in old Unicode)
    "\x1c",    // information separators
    "\x1f",
    "\xa0",    // a no-break space in Latin-1, not UTF-8
    "\xc2",    // a truncated no-break space
    "\x85"};

TEST(ListPieces, LoseUnicodeWhiteSpaceAtBothEnds) {
  for (const std::string ws : kWhiteSpace) {
    // Most of these characters are invisible, so a failure prints them in escaped or byte form.
    SCOPED_TRACE(::testing::PrintToString(ws));
    Strings cidrs, origins, words;
    auto cidr = NewCIDRList(&cidrs, std::nullopt, ",");
    // The middle piece consists of white space alone and must vanish, not turn into an empty CIDR
    // item that would fail Validate.
    ASSERT_TRUE(cidr->Set(ws + "10.0.0.0/8" + ws + ws + "," + ws + "," + ws +
                          "::1/128" + ws));
    EXPECT_THAT(*cidrs, ElementsAre("10.0.0.0/8", "::1/128"));
    EXPECT_TRUE(cidr->Validate());

    auto cors = NewCORSOrigins(&origins, std::nullopt, ",");
    ASSERT_TRUE(cors->Set("https://a.example" + ws + "," + ws + "*"));
    EXPECT_THAT(*origins, ElementsAre("https://a.example", "*"));
    EXPECT_TRUE(cors->Validate());

    // Inside a piece white space stays.
    auto list = NewStringList(&words, std::nullopt, ",");
    ASSERT_TRUE(list->Set(ws + "a" + ws + "b" + ws));
    EXPECT_THAT(*words, ElementsAre("a" + ws + "b"));

    StringMap map;
    auto m = NewStringMapString(&map, std::nullopt);
    // For a character other than the blank, splitting at blanks leaves a piece holding just that
    // character. It has to be dropped, since as a piece without a colon it would make Set fail.
    ASSERT_TRUE(m->Set(ws + "a:b" + ws + " " + ws + " c:d" + ws));
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "b"}, {"c", "d"}}));
  }
}

TEST(ListPieces, KeepWhatIsNotWhiteSpace) {
  for (const std::string other : kNotWhiteSpace) {
    SCOPED_TRACE(::testing::PrintToString(other));
    Strings cidrs, words;
    auto cidr = NewCIDRList(&cidrs, std::nullopt, ",");
    // The outer blanks go but the odd character stays, so Set succeeds and the item fails only in
    // Validate.
    ASSERT_TRUE(cidr->Set(" 10.0.0.0/8" + other + " "));
    EXPECT_THAT(*cidrs, ElementsAre("10.0.0.0/8" + other));
    EXPECT_EQ(ErrorOf(cidr->Validate()),
              "invalid CIDR address: 10.0.0.0/8" + other);

    auto list = NewStringList(&words, std::nullopt, ",");
    // Trimming has to work on whole UTF-8 characters, not bytes. For "\xa0" the second piece is c2
    // a0 a0: the first two bytes are a no-break space and go, the stray last byte stays.
    ASSERT_TRUE(list->Set(other + ",\u00a0" + other));
    EXPECT_THAT(*words, ElementsAre(other, other));

    StringMap map;
    auto m = NewStringMapString(&map, std::nullopt);
    ASSERT_TRUE(m->Set(other + "a:b" + other));
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{other + "a", "b" + other}}));
  }
}

TEST(StringList, DefaultIsCopiedIntoTheField) {
  Strings def{{".m3u8", ".mpd"}};
  Strings field;
  auto v = NewStringList(&field, def, " ");
  EXPECT_EQ(v->String(), ".m3u8 .mpd");
  // The field now has three items; the default must still have two.
  field->push_back(".ts");
  EXPECT_EQ(def->size(), 2u);
}

TEST(CIDRList, FirstBadItemIsReported) {
  Strings field;
  auto v = NewCIDRList(&field, Strings{{"127.0.0.1/32", "::1/128"}}, ",");
  EXPECT_EQ(v->String(), "127.0.0.1/32,::1/128");
  EXPECT_TRUE(v->Validate());
  // The second item has no prefix length and the third exceeds the 128 bits of an IPv6 address,
  // but just the earlier one is reported.
  ASSERT_TRUE(v->Set("10.0.0.0/8, 10.0.0.1, ::1/129"));
  EXPECT_EQ(ErrorOf(v->Validate()), "invalid CIDR address: 10.0.0.1");
}

TEST(CORSOrigins, ValidatesWithTheOriginCheck) {
  Strings field;
  auto v = NewCORSOrigins(&field, Strings{{"*"}}, ",");
  EXPECT_TRUE(v->Validate());
  ASSERT_TRUE(v->Set("https://a.example, ftp://b.example"));
  EXPECT_EQ(ErrorOf(v->Validate()),
            "bad origin: origins must contain '*' or include http://, or https://");
}

TEST(TenantList, DecodesBase64JSONPieces) {
  Tenants field;
  auto v = NewTenantList(&field, std::nullopt, ",");
  EXPECT_EQ(v->String(), "(empty)");
  EXPECT_TRUE(v->IsEmpty());

  const std::string t1 = Base64(R"({"domain":"t1","audience":"a1","clientid":"c1"})");
  const std::string t2 =
      Base64(R"({"Domain":"t2","audience":"a2","users":["u1","u2"],"extra":1})");
  ASSERT_TRUE(v->Set(t1 + "," + t2));
  ASSERT_EQ(field->size(), 2u);
  EXPECT_EQ((*field)[0].ClientID, "c1");
  EXPECT_EQ((*field)[1].Domain, "t2");  // keys match without regard to case
  EXPECT_THAT(*(*field)[1].Users, ElementsAre("u1", "u2"));
  // The text form gives the domain and the number of users; an absent user list counts as 0.
  EXPECT_EQ(v->String(), "t1 (0 users),t2 (2 users)");
  EXPECT_TRUE(v->Validate());

  const Tenants before = field;
  // Tenants are numbered from 0, so the second piece is tenant 1. The first piece decodes well,
  // yet nothing of it reaches the field: a list is replaced whole or not at all.
  auto bad64 = v->Set(t1 + ",%%%");
  ASSERT_FALSE(bad64);
  EXPECT_THAT(bad64.error().Message(),
              StartsWith("invalid base64 encoding of tenant 1: illegal base64 data"));
  ASSERT_NE(bad64.error().Cause(), nullptr);
  EXPECT_EQ(field, before);

  // Unlike the string lists, an empty text does not clear the field. It counts as one empty piece,
  // which decodes to no bytes and then fails as JSON.
  auto empty = v->Set("");
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().Message(), StartsWith("invalid JSON in tenant 0: "));
  EXPECT_EQ(field, before);

  // Valid JSON, but an array where a tenant object is needed.
  auto notjson = v->Set(Base64("[1]"));
  ASSERT_FALSE(notjson);
  EXPECT_THAT(notjson.error().Message(), StartsWith("invalid JSON in tenant 0: "));

  // Pieces are not trimmed: a blank before the base64 text is corrupt input.
  EXPECT_FALSE(v->Set(t1 + ", " + t2));
}

TEST(TenantList, ReadsBrokenTextAsTheConfigurationFileDoes) {
  // The tenants go through the same JSON reader as the files: text that is
  // not UTF-8 and lone surrogate escapes read as U+FFFD, keys fold in the
  // Unicode sense, and a number too large for a double under an unknown key
  // is skipped.
  Tenants field;
  auto v = NewTenantList(&field, std::nullopt, ",");
  // The key contains U+017F, the long s, which folds to "s" and so matches "users". The literal is
  // split before "ers" because a hex escape takes in all hex digits that follow, and "e" is one.
  ASSERT_TRUE(v->Set(Base64("{\"domain\": \"t\xe9\\ud800\", \"u\xc5\xbf" "ers\": [\"x\"], "
                            "\"extra\": 1e400}")));
  ASSERT_EQ(field->size(), 1u);
  // One U+FFFD stands for the stray byte e9 and one for the lone surrogate escape.
  EXPECT_EQ((*field)[0].Domain, "t\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_THAT(*(*field)[0].Users, ElementsAre("x"));
}

TEST(TenantList, ValidateStopsAtTheFirstProblem) {
  Tenants field;
  auto v = NewTenantList(&field, std::nullopt, ",");
  // Both tenants are faulty, so the first check shows that the scan stops at tenant 0. Once its
  // domain is filled in, tenant 0 passes without users and tenant 1 is reached.
  field = std::vector<Auth0Tenant>{{"", "a", "c", std::nullopt},
                                   {"d", "", "c", std::nullopt}};
  EXPECT_EQ(ErrorOf(v->Validate()), "the domain for tenant 0 is missing");
  (*field)[0].Domain = "d0";
  EXPECT_EQ(ErrorOf(v->Validate()), "the audience for tenant 1 is missing");
}

TEST(StringMapString, PiecesAndLaterKeysWin) {
  StringMap field;
  auto v = NewStringMapString(&field, std::nullopt);
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(v->String(), "(empty)");
  // Each piece is cut at its first colon, so "c:d:e" gives key "c" and value "d:e". The double
  // blank adds no entry, and String prints in key order because the field is a std::map.
  ASSERT_TRUE(v->Set("a:b  c:d:e a:x"));
  EXPECT_EQ(*field, (std::map<std::string, std::string>{{"a", "x"}, {"c", "d:e"}}));
  EXPECT_EQ(v->String(), "a:x c:d:e");
  EXPECT_FALSE(v->IsEmpty());

  // "a:1" is well formed and comes first, but the later bad piece makes the whole Set fail and "a"
  // keeps "x".
  auto st = v->Set("a:1 nocolon");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("\"nocolon\""));
  EXPECT_EQ(v->String(), "a:x c:d:e");

  ASSERT_TRUE(v->Set(""));
  EXPECT_TRUE(field->empty());
  EXPECT_EQ(v->String(), "(empty)");
  EXPECT_TRUE(v->IsEmpty());

  // A map already in the field survives construction.
  StringMap existing{{{"k", "v"}}};
  auto keep = NewStringMapString(&existing, std::nullopt);
  EXPECT_EQ(keep->String(), "k:v");
}

}  // namespace
}  // namespace orva::config::value
