#include "relay/store/structure_index.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orva::relay::store::fast {

// Whether the byte at `i` follows an odd run of backslashes. In well-formed
// text a backslash only occurs inside strings, so the run decides it
// whichever state the chunk starts in.
bool StructureIndex::EscapedAt(std::size_t i) const {
  std::size_t n = 0;
  while (i > n && text_[i - n - 1] == '\\') ++n;
  return (n & 1) != 0;
}

StructureIndex::StructureIndex(
    std::string_view text,
    const std::function<void(std::size_t, const std::function<void(std::size_t)>&)>& parallel_for)
    : text_(text), chunks_((text.size() + kChunk - 1) / kChunk) {
  parallel_for(chunks_.size(), [this](std::size_t k) {
    Chunk& c = chunks_[k];
    const std::size_t first = k * kChunk;
    const char* p = text_.data() + first;
    const char* end = text_.data() + std::min(text_.size(), first + kChunk);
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
  });
  bool in_string = false;
  std::int32_t depth = 0;
  for (Chunk& c : chunks_) {
    c.in_string = in_string;
    c.depth = depth;
    const int h = in_string ? 1 : 0;
    c.min_depth = depth + c.low[h];
    depth += c.delta[h];
    in_string = in_string != c.odd_quotes;
  }
}

namespace {

// Walks bytes from `p` to `end` in the given state and calls `at(p, depth)`
// for every structural byte outside strings, with the depth before it;
// stops when `at` returns true and returns that byte (else nullptr).
template <class F>
const char* Walk(const char* p, const char* end, bool in_string, bool escaped, std::int32_t depth,
                 F&& at) {
  for (; p < end; ++p) {
    const char ch = *p;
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
        if (at(p, depth)) return p;
        ++depth;
        break;
      case '}':
      case ']':
        --depth;
        if (at(p, depth)) return p;
        break;
      case ',':
        if (at(p, depth)) return p;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

}  // namespace

const char* StructureIndex::Close(const char* open, int depth) const {
  const std::size_t at = static_cast<std::size_t>(open - text_.data());
  if (at >= text_.size()) return nullptr;
  auto closes = [depth](const char* p, std::int32_t d) {
    return d == depth && (*p == '}' || *p == ']');
  };
  std::size_t k = at / kChunk;
  const char* chunk_end = text_.data() + std::min(text_.size(), (k + 1) * kChunk);
  if (const char* p = Walk(open + 1, chunk_end, false, false, depth + 1, closes)) return p;
  for (++k; k < chunks_.size(); ++k) {
    const Chunk& c = chunks_[k];
    if (c.min_depth > depth) continue;
    const std::size_t first = k * kChunk;
    const char* end = text_.data() + std::min(text_.size(), first + kChunk);
    if (const char* p = Walk(text_.data() + first, end, c.in_string, EscapedAt(first), c.depth,
                             closes)) {
      return p;
    }
  }
  return nullptr;
}

const char* StructureIndex::Comma(const char* from, int depth, const char* limit) const {
  const std::size_t at = static_cast<std::size_t>(from - text_.data());
  if (at >= text_.size()) return nullptr;
  const std::size_t k = at / kChunk;
  const Chunk& c = chunks_[k];
  const std::size_t first = k * kChunk;
  auto comma = [&](const char* p, std::int32_t d) {
    return p >= limit || (p >= from && d == depth && *p == ',');
  };
  const char* p = Walk(text_.data() + first, limit, c.in_string, EscapedAt(first), c.depth, comma);
  return p != nullptr && p < limit ? p : nullptr;
}

}  // namespace orva::relay::store::fast
