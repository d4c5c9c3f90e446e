// Compares the pull reader with the tape reader over files and damaged
// copies of them; see compare.h.
//
//   json_reader_compare [--walks K] [--damage N] [--shares S] FILE...
//
// Each file is walked whole and K-1 times at random, read in S ways of
// cutting its top-level object into shares, and N damaged copies of it
// are each walked whole and twice at random. On the first difference the
// input is written to json-reader-difference.json and the tool exits 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/json/reference/compare.h"

namespace ref = orva::encoding::json::reference;

namespace {

uint64_t Hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool Check(const std::string& what, const std::string& input, const std::string& diff) {
  if (diff.empty()) return true;
  std::ofstream("json-reader-difference.json", std::ios::binary) << input;
  std::cerr << what << ": " << diff << "\n(input in json-reader-difference.json)\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t walks = 3, damage = 100, shares = 2;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--walks" || arg == "--damage" || arg == "--shares") && i + 1 < argc) {
      const uint64_t v = std::strtoull(argv[++i], nullptr, 10);
      (arg == "--walks" ? walks : arg == "--damage" ? damage : shares) = v;
    } else {
      files.push_back(arg);
    }
  }
  uint64_t cases = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    const uint64_t base = Hash(file);
    for (uint64_t k = 0; k < walks; ++k, ++cases) {
      if (!Check(file, text, ref::CompareReaders(text, k == 0 ? 0 : base + k))) return 1;
    }
    for (uint64_t k = 0; k < shares; ++k) {
      if (!Check(file + " in shares", text, ref::CompareShares(text, base + k))) return 1;
    }
    for (uint64_t i = 0; i < damage; ++i) {
      const std::string damaged = ref::Damage(text, base * 31 + i);
      for (uint64_t k = 0; k < 3; ++k, ++cases) {
        const uint64_t seed = k == 0 ? 0 : base + i * 7 + k;
        if (!Check(file + " damaged", damaged, ref::CompareReaders(damaged, seed))) return 1;
      }
    }
  }
  std::cout << "agree on " << cases << " walks over " << files.size() << " files\n";
  return 0;
}
