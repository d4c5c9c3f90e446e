#include "encoding/json/structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orva::encoding::json {
namespace {

// Random well-formed JSON whose strings are full of what the index must
// see through: brackets, commas, escaped quotes and runs of backslashes.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string Document() {
    std::string out;
    Value(out, 0);
    return out;
  }

 private:
  void String(std::string& out) {
    static const char* const kPieces[] = {"a", "{", "}", "[", "]", ",", "\\\"", "\\\\",
                                          "\\\\\\\"", "\\n", "\\u00e9", " ", ":"};
    out += '"';
    for (int n = static_cast<int>(rng_() % 12); n > 0; --n) out += kPieces[rng_() % 13];
    out += '"';
  }
  void Blank(std::string& out) {
    static const char* const kBlank[] = {"", "", " ", "\n    ", "\t"};
    out += kBlank[rng_() % 5];
  }
  void Value(std::string& out, int depth) {
    const unsigned kind = depth > 6 ? rng_() % 3 : rng_() % 6;
    switch (kind) {
      case 0:
        String(out);
        break;
      case 1:
        out += "-12.5e3";
        break;
      case 2:
        out += "null";
        break;
      case 3:
      case 4: {
        out += '{';
        for (int n = static_cast<int>(rng_() % 5), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          Blank(out);
          String(out);
          out += ':';
          Blank(out);
          Value(out, depth + 1);
        }
        Blank(out);
        out += '}';
        break;
      }
      default: {
        out += '[';
        for (int n = static_cast<int>(rng_() % 5), i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          Blank(out);
          Value(out, depth + 1);
        }
        out += ']';
        break;
      }
    }
  }

  std::mt19937 rng_;
};

// What the index must say, from one walk over the whole text: for each
// byte outside strings, the nesting before it; for each bracket that
// opens, where it closes.
struct Truth {
  std::vector<int> depth;  // -1 inside strings
  std::vector<std::size_t> close;

  explicit Truth(const std::string& text)
      : depth(text.size(), -1), close(text.size(), StructureIndex::kNone) {
    std::vector<std::size_t> open;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      depth[i] = static_cast<int>(open.size());
      if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        open.push_back(i);
      } else if (c == '}' || c == ']') {
        close[open.back()] = i;
        open.pop_back();
        depth[i] = static_cast<int>(open.size());
      }
    }
  }
};

TEST(StructureIndexTest, FindsEveryCloseAndCommaWhereverTheChunksEnd) {
  os::pool::Pool workers(3);
  os::pool::TaskGroup pool(workers);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const std::string text = Generator(seed).Document();
    const Truth truth(text);
    // Chunks that end everywhere: inside strings, between the two bytes of
    // an escape, right after a run of backslashes.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{16},
                                    std::size_t{17}, std::size_t{64}, StructureIndex::kChunk}) {
      const StructureIndex index(text, pool, chunk);
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (truth.depth[i] < 0 || (text[i] != '{' && text[i] != '[')) continue;
        ASSERT_EQ(index.Close(i, truth.depth[i]), truth.close[i])
            << "seed " << seed << ", chunk " << chunk << ", open at " << i;
        // The first member separator of this container after each point.
        const int inner = truth.depth[i] + 1;
        for (std::size_t from = i + 1; from < truth.close[i]; from += 1 + from % 5) {
          std::size_t want = StructureIndex::kNone;
          for (std::size_t j = from; j < truth.close[i]; ++j) {
            if (text[j] == ',' && truth.depth[j] == inner) {
              want = j;
              break;
            }
          }
          ASSERT_EQ(index.Comma(from, inner, truth.close[i]), want)
              << "seed " << seed << ", chunk " << chunk << ", from " << from;
        }
      }
    }
  }
}

TEST(StructureIndexTest, LongTextAcrossManyChunks) {
  // A map of many entries whose strings cross chunk ends, at the default
  // chunk size: the depth and string state carried from chunk to chunk.
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":[\"\\\\\\\"}],{\",{\"x\":\"" +
            std::string(static_cast<std::size_t>(i % 97), i % 2 ? '[' : '}') + "\"}]";
  }
  text += "}";
  ASSERT_GT(text.size(), 8 * StructureIndex::kChunk);
  const Truth truth(text);
  os::pool::Pool workers(2);
  os::pool::TaskGroup pool(workers);
  const StructureIndex index(text, pool);
  EXPECT_EQ(index.Close(0, 0), text.size() - 1);
  for (std::size_t at = 1; at < text.size(); at += text.size() / 37) {
    std::size_t want = at;
    while (want < text.size() - 1 && !(text[want] == ',' && truth.depth[want] == 1)) ++want;
    if (want == text.size() - 1) want = StructureIndex::kNone;
    EXPECT_EQ(index.Comma(at, 1, text.size() - 1), want) << "from " << at;
  }
}

// Every byte, and the end, placed from its chunk as lineAndCharacter places
// it reading from the start; with the bytes of the other chunks gone.
TEST(StructureIndexTest, PlacesEveryByteFromItsOwnChunk) {
  os::pool::Pool workers(1);
  os::pool::TaskGroup pool(workers);
  const std::string texts[] = {"", "\n", "x", "\n\n", "ab\ncd", "{\n  \"a\": 1\n}\n",
                               Generator(7).Document() + "\n" + Generator(8).Document()};
  for (const std::string& text : texts) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{16},
                                    std::size_t{17}, StructureIndex::kChunk}) {
      std::string copy = text;
      const StructureIndex index(copy, pool, chunk);
      std::fill(copy.begin(), copy.end(), '\0');
      for (std::size_t at = 0; at <= text.size(); ++at) {
        auto want = lineAndCharacter(text, static_cast<int64_t>(at));
        ASSERT_TRUE(want.has_value());
        // Only the chunk that holds the byte (the last byte's, at the end).
        const std::size_t own = (at == text.size() && at > 0 ? at - 1 : at) / chunk * chunk;
        const std::size_t n = std::min(chunk, text.size() - std::min(own, text.size()));
        std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(own), n,
                    copy.begin() + static_cast<std::ptrdiff_t>(own));
        const LineAndCharacter got = index.Place(static_cast<int64_t>(at));
        std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(own), n, '\0');
        EXPECT_EQ(got.line, want->line) << "chunk " << chunk << ", at " << at;
        EXPECT_EQ(got.character, want->character) << "chunk " << chunk << ", at " << at;
      }
    }
  }
  os::pool::Pool none(0);
  os::pool::TaskGroup one(none);
  const std::string text = "a\nb";
  const StructureIndex index(text, one);
  EXPECT_EQ(index.Place(-1).line, 0);
  EXPECT_EQ(index.Place(4).line, 0);
}

}  // namespace
}  // namespace orva::encoding::json
