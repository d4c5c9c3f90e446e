// Reading in shares against reading on one thread: for every text, good or
// damaged, the two give the same records (written back as the same bytes)
// or the same error at the same place.
#include "encoding/json/shares.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

struct Entry {
  std::string id;
  int64_t n = 0;
  std::vector<std::string> tags;
  static const Fields<Entry>& JsonFields() {
    static const Fields<Entry> f{Field<&Entry::id>("id"), Field<&Entry::n>("n"),
                                 Field<&Entry::tags>("tags")};
    return f;
  }
};

using Meta = std::optional<std::map<std::string, Value>>;

struct Side {
  std::optional<std::map<std::string, Meta>> items;
  std::map<std::string, Value> small;
  static const Fields<Side>& JsonFields() {
    static const Fields<Side> f{Field<&Side::items, SharedMapCodec<decltype(items)>>("items"),
                                Field<&Side::small, SharedMapCodec<decltype(small)>>("small")};
    return f;
  }
};

// A map that is not reached through record fields alone: read in one go.
struct Holder {
  std::map<std::string, Entry> inner;
  static const Fields<Holder>& JsonFields() {
    static const Fields<Holder> f{
        Field<&Holder::inner, SharedMapCodec<decltype(inner)>>("inner")};
    return f;
  }
};

struct Doc {
  uint64_t version = 0;
  std::map<std::string, Entry> entries;
  Side side;
  std::vector<Holder> list;
  static const Fields<Doc>& JsonFields() {
    static const Fields<Doc> f{Field<&Doc::version>("version"),
                               Field<&Doc::entries, SharedMapCodec<decltype(entries)>>("entries"),
                               Field<&Doc::side>("side"), Field<&Doc::list>("list")};
    return f;
  }
};

// The records written back, or the positioned error.
std::string Outcome(const std::string& text, const DecodeOptions& options) {
  Doc doc;
  if (auto st = Decode(text, doc, options); !st) return "error: " + FormatError(text, st.error()).Message();
  auto out = Encode(doc);
  return out ? *out : "unwritable: " + out.error().Message();
}

// Tiny shares, so that a text of a few kilobytes is cut into dozens.
std::string Compare(const std::string& text, ShareStats* stats = nullptr) {
  const std::string one = Outcome(text, DecodeOptions{.threads = 1});
  const std::string shared =
      Outcome(text, DecodeOptions{.threads = 4, .min_share = 16, .stats = stats});
  EXPECT_EQ(shared, one);
  return one;
}

// Keys in order or shuffled; strings full of what a cut must see through.
std::string Document(int entries, bool shuffled, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::vector<int> order(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) order[static_cast<std::size_t>(i)] = i;
  if (shuffled) std::shuffle(order.begin(), order.end(), rng);
  std::string text = "{\"version\": 4, \"entries\": {";
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string k = std::to_string(order[i]);
    if (i > 0) text += ",";
    text += "\n  \"e" + k + "\": {\"id\": \"},{\\\"e" + k + "\\\": ]\", \"n\": " + k +
            ", \"tags\": [\"a,b\", \"}\"]}";
  }
  text += "}, \"side\": {\"small\": {\"x\": 1}, \"items\": {";
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string k = std::to_string(order[i]);
    if (i > 0) text += ",";
    text += "\"m" + k + "\": " + (order[i] % 9 == 0 ? "null" : "{\"v\": [" + k + ", {\"w\": \"\\\\\"}]}");
  }
  // A map as large again in a list: read in one go all the same.
  text += "}}, \"list\": [{\"inner\": {";
  for (int i = 0; i < 40; ++i) text += (i > 0 ? ", \"" : "\"") + std::to_string(i) + "\": {\"n\": 1}";
  text += "}}]}";
  return text;
}

TEST(SharesTest, GoodDocumentsReadTheSameInShares) {
  for (const bool shuffled : {false, true}) {
    ShareStats stats;
    const std::string one = Compare(Document(300, shuffled), &stats);
    EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one;
    // Both large maps went out in shares; the small one and the one in a
    // list did not.
    EXPECT_EQ(stats.maps, 2u);
    EXPECT_GT(stats.shares, 16u);
    EXPECT_FALSE(stats.read_again);
  }
}

TEST(SharesTest, LaterDuplicatesWinAcrossShares) {
  // The same keys three times over, far apart (other shares) and next to
  // each other; a repeated map field adds to the map, a null resets it.
  std::string entries, items;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 80; ++i) {
      const std::string k = std::to_string((i * 37 + round * 11) % 90);
      const std::string e = "\"e" + k + "\": {\"n\": " + std::to_string(round) + "},";
      entries += e + (i % 7 == 0 ? e : "");
      items += "\"m" + k + "\": " + (i % 5 == round ? "null" : "{\"r\": " + std::to_string(round) + "}") + ",";
    }
  }
  entries.pop_back();
  items.pop_back();
  const std::string body = "\"entries\": {" + entries + "}, \"side\": {\"items\": {" + items + "}}";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"once", "{" + body + "}"},
      {"the field again", "{" + body + ", \"entries\": {\"e1\": {\"n\": 9}, \"zz\": {}}, " + body + "}"},
      {"then null", "{" + body + ", \"side\": {\"items\": null}}"},
      {"null, then again", "{\"side\": {\"items\": null}, " + body + ", \"side\": {\"items\": {\"m1\": null}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShareStats stats;
    EXPECT_EQ(Compare(c.text, &stats).rfind("error", 0), std::string::npos);
    EXPECT_GE(stats.maps, 2u);
  }
}

TEST(SharesTest, ErrorsInASharePlacedAsFromTheStart) {
  const std::string good = Document(200, false);
  const std::size_t k = good.find("\"e150\"");
  const std::size_t after = good.find("\"list\"");
  ASSERT_NE(k, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // start of the outcome
  };
  auto with = [&](std::size_t at, std::size_t n, const std::string& by) {
    std::string t = good;
    return t.replace(at, n, by);
  };
  const std::size_t n150 = good.find("\"n\": 150");
  const std::size_t n20 = good.find("\"n\": 20,");
  const Case cases[] = {
      {"a type error in a share", with(n150 + 5, 3, "\"x\""), "error: expect type"},
      {"an earlier type error in another share wins",
       with(n150 + 5, 3, "\"x\"").replace(n20 + 5, 2, "[]"), "error: expect type"},
      {"a later syntax error wins over a type error",
       with(n150 + 5, 3, "\"x\"").replace(after, 6, "\"list\" 1"), "error: syntax error"},
      {"a syntax error in a share", with(k + 6, 1, ""), "error: syntax error"},
      {"an unclosed string in a share", with(k + 5, 1, ""), "error: syntax error"},
      {"an extra bracket in a share", with(k, 0, "}"), "error: syntax error"},
      {"the map's end missing", with(good.find("}, \"side\""), 1, ""), "error: syntax error"},
      {"nesting too deep in a share",
       with(k, 0, "\"deep\": {\"tags\": " + std::string(10001, '[') + std::string(10001, ']') + "},"),
       "error: syntax error"},
      {"deep but allowed at a cut",
       with(k, 0, "\"deep\": {\"tags\": [\"x\"]}, \"deep2\": {\"id\": " + std::string(9990, '[') +
                      std::string(9990, ']') + "},"),
       "error: expect type"},
      {"a NUL byte", with(k, 0, std::string(1, '\0')), "error: syntax error"},
      // A NUL byte is the fault reported only where it comes first.
      {"a NUL byte after a fault in an earlier share",
       with(k, 0, std::string(1, '\0')).replace(n20, 1, "}"), "error: syntax error"},
      {"a NUL byte after the map, a fault in it",
       with(after, 0, std::string(1, '\0')).replace(n20, 1, "}"), "error: syntax error"},
      {"a NUL byte in the map, a fault after it",
       with(after, 6, "\"list\" 1").replace(k, 0, std::string(1, '\0')), "error: syntax error"},
      {"an escaped NUL in a string", with(k + 2, 0, "\\u0000"), "{"},
  };
  for (const Case& c : cases) {
    const std::string one = Compare(c.text);
    EXPECT_EQ(one.rfind(c.want, 0), 0u) << c.name << ": " << one.substr(0, 200);
  }
  // The type error names the place of the value in the whole text.
  Doc doc;
  const std::string text = with(n150 + 5, 3, "\"x\"");
  auto st = Decode(text, doc, DecodeOptions{.threads = 4, .min_share = 16});
  ASSERT_FALSE(st.has_value());
  ASSERT_NE(st.error().Detail<TypeError>(), nullptr);
  EXPECT_EQ(st.error().Detail<TypeError>()->offset, static_cast<int64_t>(n150 + 5));
  EXPECT_EQ(st.error().Detail<TypeError>()->field, "entries.n");
}

TEST(SharesTest, DamagedCopiesReadTheSameInShares) {
  const std::string good = Document(120, true, 5);
  std::mt19937 rng(3);
  const std::string bytes = "{}[],:\"\\ \n0-1e.nulltrue\x80\xff";
  int shared = 0;
  for (int i = 0; i < 600; ++i) {
    std::string text = good;
    for (int changes = 1 + static_cast<int>(rng() % 3); changes > 0; --changes) {
      text[rng() % text.size()] = bytes[rng() % bytes.size()];
    }
    if (i % 8 == 0) text.resize(rng() % text.size());
    ShareStats stats;
    Compare(text, &stats);
    if (stats.maps > 0) ++shared;
  }
  // Most damage leaves the maps' ends where they were: those copies were
  // read in shares indeed.
  EXPECT_GT(shared, 300);
}


// The error and its offset, placed in `text` (which may have been given
// back: the error then carries its own place).
struct Fault {
  std::string message;
  int64_t offset = -1;
  bool operator==(const Fault&) const = default;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.offset << " \"" << f.message << "\""; }

Fault FaultOf(std::string& text, const DecodeOptions& options) {
  Doc doc;
  auto st = Decode(text, doc, options);
  if (st) return {"no error", -1};
  const errors::Error& e = st.error();
  const int64_t offset = e.Detail<SyntaxError>() != nullptr ? e.Detail<SyntaxError>()->offset
                         : e.Detail<TypeError>() != nullptr ? e.Detail<TypeError>()->offset
                                                            : -1;
  return {FormatError(text, e).Message(), offset};
}

// Whether whole pages of `text` read as zeros: the read gave them back.
bool GivenBack(const std::string& text) {
  return text.find(std::string(8192, '\0')) != std::string::npos;
}

// A fault anywhere in a large map, with the read text given back or kept:
// the error and its place are those of a reading from the start, found
// without reading the given-back text again, whatever lies after it.
TEST(SharesTest, FaultsOfTextGivenBackOrKeptAreTheOneThreadReadersFaults) {
  // Shares of a few whole index chunks each.
  const std::string good = Document(20000, false);
  ASSERT_GT(good.size(), std::size_t{2} << 20);
  auto entry = [&good](int k) { return good.find("\"e" + std::to_string(k) + "\""); };
  // A member's ':' dropped, in the entry k.
  auto colon = [&](std::string t, int k) {
    return t.erase(entry(k) + 3 + std::to_string(k).size(), 1);
  };
  struct Row {
    const char* name;
    std::string text;
    bool shares_given_back;  // a share before the fault was read cleanly
  };
  std::string nul = colon(good, 5000);
  nul.insert(entry(15000), 1, '\0');
  const Row rows[] = {
      {"a syntax error in the first share", colon(good, 3), false},
      {"a syntax error in a middle share", colon(good, 10000), true},
      {"a syntax error in the last share", colon(good, 19995), true},
      {"a type error in a map",
       std::string(good).replace(good.find("\"n\": 12000") + 5, 5, "\"x\""), true},
      {"a NUL in a later share than a syntax error", nul, true},
      {"a NUL in a share, no other fault", std::string(good).insert(entry(15000), 1, '\0'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string one_text = row.text;
    const Fault one = FaultOf(one_text, DecodeOptions{.threads = 1});
    ASSERT_GE(one.offset, 0) << one.message;
    for (const bool give_back : {true, false}) {
      SCOPED_TRACE(give_back ? "given back" : "kept");
      std::string text = row.text;
      ShareStats stats;
      const Fault got = FaultOf(text, DecodeOptions{.threads = 4,
                                                    .min_share = std::size_t{128} << 10,
                                                    .stats = &stats,
                                                    .give_back_read_text = give_back});
      EXPECT_EQ(got, one);
      EXPECT_GT(stats.shares, 8u);
      EXPECT_FALSE(stats.read_again);
      if (give_back && row.shares_given_back) {
        EXPECT_TRUE(GivenBack(text));
      } else if (!give_back) {
        EXPECT_EQ(text, row.text);
      }
    }
  }
}

// A large map on two threads with one ';' three quarters in, its read text
// given back: the fault is the ';', placed as from the start, in a text of
// one line or of many.
TEST(SharesTest, OneFaultInALargeMapGivenBackOnTwoThreads) {
  for (const std::string gap : {"", "\n    "}) {
    std::string text = "{\"version\": 4, \"entries\": {";
    for (int k = 0; k < 200000; ++k) {
      text += (k > 0 ? "," : "") + gap + "\"e" + std::to_string(k) + "\": {\"id\": \"x" +
              std::to_string(k) + "\", \"n\": " + std::to_string(k) + ", \"tags\": [\"a\"]}";
    }
    text += "}}";
    text[text.find("},", text.size() / 4 * 3) + 1] = ';';
    std::string one_text = text;
    const Fault one = FaultOf(one_text, DecodeOptions{.threads = 1});
    EXPECT_EQ(one.message.find("found ';'") + 9, one.message.size()) << one.message;
    ShareStats stats;
    const Fault got =
        FaultOf(text, DecodeOptions{.threads = 2, .stats = &stats, .give_back_read_text = true});
    EXPECT_EQ(got, one);
    EXPECT_GE(stats.shares, 2u);
    EXPECT_TRUE(GivenBack(text));
  }
}

// A NUL byte after the first fault is not the fault: the first one in the
// text is, as a reader from the start meets it.
TEST(SharesTest, TheFirstFaultWinsOverALaterNulByte) {
  const char raw[] =
      "{\"version\":4,\"entries\":{\"z\":{\"id\":,},\"n\":{\"id\":\"a\0b\"}},\"side\":{}}";
  std::string copy(raw, sizeof raw - 1);
  const Fault got = FaultOf(copy, DecodeOptions{.threads = 1});
  EXPECT_EQ(got, (Fault{"syntax error at line 1, character 35: invalid value, found ','", 34}));
}

}  // namespace
}  // namespace orva::encoding::json
