#include "encoding/json/structure.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orva::encoding::json {

StructureIndex::StructureIndex(std::string_view text, os::pool::TaskGroup& tasks,
                               std::size_t chunk)
    : text_(text), chunk_(std::max<std::size_t>(chunk, 1)) {
  chunks_.resize((text.size() + chunk_ - 1) / chunk_);
  tasks.ParallelFor(chunks_.size(), [this](std::size_t k) {
    Scan(k);
    CountLineFeeds(k);
  });
  bool in_string = false;
  std::int32_t depth = 0;
  std::size_t line_feeds = 0;
  std::size_t line_feed = kNone;
  for (Chunk& c : chunks_) {
    c.line_feeds_before = line_feeds;
    c.line_feed_before = line_feed;
    line_feeds += c.line_feeds;
    if (c.last_line_feed != kNone) line_feed = c.last_line_feed;
    c.in_string = in_string;
    c.depth = depth;
    const int h = in_string ? 1 : 0;
    c.min_depth = depth + c.low[h];
    depth += c.delta[h];
    in_string = in_string != c.odd_quotes;
  }
}

// Whether the byte at `i` follows an odd run of backslashes. In well-formed
// text a backslash only occurs inside strings, so the run decides it
// whichever state the chunk starts in.
bool StructureIndex::EscapedAt(std::size_t i) const {
  std::size_t n = 0;
  while (i > n && text_[i - n - 1] == '\\') ++n;
  return (n & 1) != 0;
}

std::size_t StructureIndex::ChunkEnd(std::size_t k) const {
  return std::min(text_.size(), (k + 1) * chunk_);
}

void StructureIndex::Scan(std::size_t k) {
  Chunk& c = chunks_[k];
  const std::size_t first = k * chunk_;
  const char* p = text_.data() + first;
  const char* end = text_.data() + ChunkEnd(k);
  // Quotes seen so far, mod 2; with a start outside strings a bracket
  // counts when it is even, with a start inside when it is odd.
  unsigned parity = 0;
  std::int32_t d[2] = {0, 0};
  std::int32_t low[2] = {0, 0};
  bool escaped = EscapedAt(first);
  auto byte = [&](char ch) {
    if (escaped) {
      escaped = false;
      return;
    }
    switch (ch) {
      case '\\':
        escaped = true;
        break;
      case '"':
        parity ^= 1;
        break;
      case '{':
      case '[':
        ++d[parity];
        break;
      case '}':
      case ']':
        --d[parity];
        low[parity] = std::min(low[parity], d[parity]);
        break;
      default:
        break;
    }
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time: only quotes and brackets are looked at, one
  // by one, unless the block holds a backslash.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);  // [ ] become { }
  const __m128i opening = _mm_set1_epi8('{');
  const __m128i closing = _mm_set1_epi8('}');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(v, lower);
    const auto bs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
    if (bs != 0 || escaped) {
      for (int i = 0; i < 16; ++i) byte(p[i]);
      continue;
    }
    const auto q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    const auto o = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, opening)));
    const auto cl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, closing)));
    for (unsigned all = q | o | cl; all != 0; all &= all - 1) {
      const unsigned bit = all & (0u - all);
      if ((q & bit) != 0) {
        parity ^= 1;
      } else if ((o & bit) != 0) {
        ++d[parity];
      } else {
        --d[parity];
        low[parity] = std::min(low[parity], d[parity]);
      }
    }
  }
#endif
  for (; p < end; ++p) byte(*p);
  c.odd_quotes = parity != 0;
  for (int h = 0; h < 2; ++h) {
    c.delta[h] = d[h];
    c.low[h] = low[h];
  }
}

void StructureIndex::CountLineFeeds(std::size_t k) {
  Chunk& c = chunks_[k];
  const std::size_t first = k * chunk_;
  const std::size_t end = ChunkEnd(k);
  const char* p = text_.data();
  std::size_t i = first;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (m == 0) continue;
    c.line_feeds += static_cast<std::size_t>(__builtin_popcount(m));
    c.last_line_feed = i + 31 - static_cast<std::size_t>(__builtin_clz(m));
  }
#endif
  for (; i < end; ++i) {
    if (p[i] != '\n') continue;
    ++c.line_feeds;
    c.last_line_feed = i;
  }
}

LineAndCharacter StructureIndex::Place(std::int64_t offset) const {
  if (offset < 0 || static_cast<std::size_t>(offset) > text_.size()) return {};
  if (text_.empty()) return {1, 0};
  // The end of the text is placed as its last byte is.
  const std::size_t at = std::min(static_cast<std::size_t>(offset), text_.size() - 1);
  const Chunk& c = chunks_[at / chunk_];
  std::size_t line_feeds = c.line_feeds_before;
  std::size_t last = c.line_feed_before;
  for (std::size_t i = at / chunk_ * chunk_; i <= at; ++i) {
    if (text_[i] != '\n') continue;
    ++line_feeds;
    last = i;
  }
  // The byte itself is counted, and a line feed is character 1 of its line.
  const std::size_t character = last == kNone ? at + 1 : at - last + 1;
  return {static_cast<std::int64_t>(line_feeds + 1), static_cast<std::int64_t>(character)};
}

namespace {

// Walks text[i, end) in the given state and calls `at(i, depth)` for every
// structural byte outside strings, with the depth before it; stops when
// `at` returns true and returns that byte's offset (else kNone).
template <class F>
std::size_t Walk(std::string_view text, std::size_t i, std::size_t end, bool in_string,
                 bool escaped, std::int32_t depth, F&& at) {
  for (; i < end; ++i) {
    const char ch = text[i];
    if (escaped) {
      escaped = false;
      continue;
    }
    if (in_string) {
      if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        if (at(i, depth)) return i;
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        if (at(i, depth)) return i;
        break;
      case ',':
        if (at(i, depth)) return i;
        break;
      default:
        break;
    }
  }
  return StructureIndex::kNone;
}

}  // namespace

std::size_t StructureIndex::Close(std::size_t open, int depth) const {
  if (open >= text_.size()) return kNone;
  auto closes = [this, depth](std::size_t i, std::int32_t d) {
    return d == depth && (text_[i] == '}' || text_[i] == ']');
  };
  std::size_t k = open / chunk_;
  if (std::size_t i = Walk(text_, open + 1, ChunkEnd(k), false, false, depth + 1, closes);
      i != kNone) {
    return i;
  }
  for (++k; k < chunks_.size(); ++k) {
    const Chunk& c = chunks_[k];
    if (c.min_depth > depth) continue;  // the nesting never falls that low here
    const std::size_t first = k * chunk_;
    if (std::size_t i =
            Walk(text_, first, ChunkEnd(k), c.in_string, EscapedAt(first), c.depth, closes);
        i != kNone) {
      return i;
    }
  }
  return kNone;
}

std::size_t StructureIndex::Comma(std::size_t from, int depth, std::size_t limit) const {
  if (from >= text_.size()) return kNone;
  limit = std::min(limit, text_.size());
  const std::size_t k = from / chunk_;
  const Chunk& c = chunks_[k];
  const std::size_t first = k * chunk_;
  auto comma = [&](std::size_t i, std::int32_t d) {
    return i >= from && d == depth && text_[i] == ',';
  };
  return Walk(text_, first, limit, c.in_string, EscapedAt(first), c.depth, comma);
}

}  // namespace orva::encoding::json
