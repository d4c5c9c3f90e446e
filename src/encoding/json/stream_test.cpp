/*
 * Checks that streamed text equals the ordinary encoding byte for byte, and which error comes out
 * when a number or the sink fails. Make builds a document of chosen size, and small piece settings
 * let short maps reach the code that cuts them up. Sunk joins the chunks again for comparison and
 * keeps the largest one, to show that the text did not arrive in one go.
 */
#include "encoding/json/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "encoding/json/json.h"

namespace orva::encoding::json {
namespace {

struct Inner {
  std::string name;
  std::map<std::string, int64_t> counts;
  static const Fields<Inner>& JsonFields() {
    static const Fields<Inner> f{
        Field<&Inner::name>("name"),
        Field<&Inner::counts, LargeMapCodec<decltype(counts)>>("counts"),
    };
    return f;
  }
};

struct Outer {
  uint64_t version = 0;
  std::optional<std::map<std::string, Inner>> big;
  std::map<std::string, double> numbers;
  static const Fields<Outer>& JsonFields() {
    static const Fields<Outer> f{
        Field<&Outer::version>("version"),
        Field<&Outer::big, LargeMapCodec<decltype(big)>>("big"),
        Field<&Outer::numbers, LargeMapCodec<decltype(numbers)>>("numbers"),
    };
    return f;
  }
};

// Takes i below 1000000, as the padding is 6 minus the number of digits: 42 becomes k000042.
std::string Key(std::size_t i) {
  std::string k = std::to_string(i);
  return "k" + std::string(6 - k.size(), '0') + k;  // sorted as numbered
}

// Without a count, big holds no value and is written as null; a count of 0 gives an empty map,
// which takes the other branch of LargeMapCodec.
Outer Make(std::optional<std::size_t> entries, std::size_t inner_entries,
           std::size_t numbers = 5) {
  Outer o;
  o.version = 4;
  if (entries) {
    o.big.emplace();
    for (std::size_t i = 0; i < *entries; ++i) {
      Inner& in = (*o.big)[Key(i)];
      in.name = "entry <" + std::to_string(i) + ">\n";
      // The unsigned product is cast before 7 is taken off, so i = 2, j = 3 gives -1.
      for (std::size_t j = 0; j < inner_entries; ++j) in.counts[Key(j)] = static_cast<int64_t>(i * j) - 7;
    }
  }
  for (std::size_t i = 0; i < numbers; ++i) o.numbers[Key(i)] = 0.5 * static_cast<double>(i);
  return o;
}

struct Sunk {
  std::string text;
  std::size_t largest = 0;  // the largest text of one call
};

errors::Status StreamInto(Sunk& out, const Outer& in, Style style, const StreamOptions& options) {
  return StreamTo(
      [&out](std::string_view text) {
        // Copied at once, because Flush clears the buffer behind the text as soon as the sink
        // returns.
        out.text.append(text);
        out.largest = std::max(out.largest, text.size());
        return errors::Status{};
      },
      in, style, options);
}

TEST(Stream, WritesTheTextOfTheOrdinaryEncoding) {
  struct Case {
    std::optional<std::size_t> entries;
    std::size_t inner_entries, piece, chunk;
    unsigned threads;
    Style style;
    std::size_t numbers = 5;
  };
  const Case cases[] = {
      {std::nullopt, 0, 4, 16, 4, Style::kIndented},
      {0, 0, 4, 16, 4, Style::kIndented},
      {1, 0, 4, 16, 4, Style::kIndented},
      {8, 2, 4, 16, 4, Style::kIndented},    // two pieces' worth: written in line
      {9, 2, 4, 16, 4, Style::kIndented},    // the first entry, then pieces of 4
      {10, 2, 4, 16, 4, Style::kCompact},    // the last piece is short
      {1000, 3, 7, 256, 4, Style::kIndented},
      {1000, 3, 7, 256, 4, Style::kCompact},
      {1000, 3, 7, 1 << 20, 1, Style::kIndented},
      {1000, 3, 7, 256, 0, Style::kIndented},  // no workers: the calling thread
      // Large inner maps inside pieces are written as ordinary maps there.
      {40, 100, 8, 64, 3, Style::kIndented},
      // Two large maps in one document: the second reuses the first's
      // piece buffers.
      {1000, 3, 7, 256, 4, Style::kIndented, 600},
      {1000, 3, 7, 256, 0, Style::kCompact, 600},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.entries.value_or(-1)) + " entries, piece " +
                              std::to_string(c.piece) + ", chunk " + std::to_string(c.chunk) + ", " +
                              std::to_string(c.threads) + " threads";
    const Outer in = Make(c.entries, c.inner_entries, c.numbers);
    auto want = Encode(in, c.style);
    ASSERT_TRUE(want) << label;
    Sunk got;
    ASSERT_TRUE(StreamInto(got, in, c.style, {c.chunk, c.piece, c.threads})) << label;
    EXPECT_EQ(got.text, *want) << label;
    // A map of many pieces is never held whole: no call gets half of it.
    if (c.entries.value_or(0) > 4 * c.piece) {
      // With 40 entries in pieces of 8, for example, one piece carries about a fifth of the text.
      EXPECT_LT(got.largest, want->size() / 2) << label;
    }

    Outer back;
    ASSERT_TRUE(Decode(got.text, back)) << label;
    // The structs have no equality operator, so the decoded value is compared through its
    // encoding.
    EXPECT_EQ(Encode(back, c.style).value(), *want) << label;
  }
}

TEST(Stream, FailsWithTheFirstUnwritableNumberInDocumentOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<std::pair<std::size_t, double>> bad;
    std::string want;
  };
  const Case cases[] = {
      {{{0, -inf}, {700, nan}}, "unsupported value: -Inf"},  // the entry before the pieces
      {{{300, inf}, {301, nan}}, "unsupported value: +Inf"},
      {{{9, nan}, {990, inf}}, "unsupported value: NaN"},  // the last piece fails later
      {{{990, nan}}, "unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    // With big absent, only numbers is cut up: key 0 is written alone, then 999 entries in 100
    // pieces of at most 10. Keys 300 and 301 thus end one piece and begin the next, where two
    // threads may meet their errors in either order.
    Outer in = Make(std::nullopt, 0);
    for (std::size_t i = 0; i < 1000; ++i) in.numbers[Key(i)] = static_cast<double>(i);
    for (const auto& [at, v] : c.bad) in.numbers[Key(at)] = v;
    Sunk got;
    auto st = StreamInto(got, in, Style::kIndented, {256, 10, 4});
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

TEST(Stream, StopsAtTheFirstFailureOfTheSink) {
  const Outer in = Make(500, 2);
  std::size_t calls = 0;
  auto failing = [&calls](std::string_view) -> errors::Status {
    // Only the second call fails; a third would succeed and raise the count, which the check on
    // calls would catch.
    if (++calls == 2) return errors::Fail("disk full");
    return {};
  };
  auto st = StreamTo(failing, in, Style::kIndented, {128, 4, 4});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "disk full");
  EXPECT_EQ(calls, 2u);

  // An encoding error is the one reported, even after the sink failed.
  Outer bad = Make(500, 2);
  bad.numbers[Key(1)] = std::numeric_limits<double>::quiet_NaN();
  // The sink shares this counter by reference. Left at 2, it would go on to 3 and the sink would
  // not fail in the second run.
  calls = 0;
  st = StreamTo(failing, bad, Style::kIndented, {128, 4, 4});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unsupported value: NaN");
}

}  // namespace
}  // namespace orva::encoding::json
