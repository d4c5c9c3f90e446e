// Writes and checks pinned reading outcomes (format: cases.h).
//
//   pinned_gen refresh [--thin] FILE...
//       Recomputes the outcome lines of every case from today's readers and
//       rewrites each file; an outcome equal to an earlier case's is written
//       as "= <case>", one equal to an earlier target's of the same case as
//       "<target> as <earlier target>". --thin first drops each one-byte replacement whose
//       outcome (offsets aside) matches that of the same byte one position
//       earlier and brings no message of its own.
//   pinned_gen check FILE...
//       Compares every case with today's readers; exits 1 on a difference.
//   pinned_gen random --seed S --count N [--digest] --out FILE BASE...
//       Writes the BASE files (by path: "file <path>") and N cases, each a
//       base damaged by one to three edits (seeded: the same arguments give
//       the same file), with today's outcomes; check the file later with
//       another reader. --digest keeps a digest of the written bytes
//       instead of the bytes, for large bases.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pinned/cases.h"
#include "pinned/outcome.h"
#include "testing/support/temp_dir.h"

namespace {

namespace pinned = orva::pinned;

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

bool WriteWhole(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The comment lines a file starts with, kept when it is rewritten.
std::string HeaderOf(std::string_view text) {
  std::string header;
  while (text.starts_with('#')) {
    const size_t nl = text.find('\n');
    header += std::string(text.substr(0, nl)) + "\n";
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return header;
}

// What a case's outcome is, offsets and written bytes aside: the kinds and
// messages of its errors.
std::vector<std::string> SignatureOf(const std::vector<std::string>& lines) {
  std::vector<std::string> sig;
  for (const std::string& line : lines) {
    if (line.find(".text ") != std::string::npos) continue;
    // The keys a record left out change with every byte of a key.
    if (line.starts_with("config.unknown")) {
      sig.push_back("config.unknown " + std::to_string(std::count(line.begin(), line.end(), ' ')));
      continue;
    }
    const size_t ok = line.find(" ok ");
    if (ok != std::string::npos && ok == pinned::TargetOf(line).size()) {
      sig.push_back(line.substr(0, ok + 3));
      continue;
    }
    std::string s;
    for (char c : line) {
      if (c < '0' || c > '9') s += c;
    }
    sig.push_back(std::move(s));
  }
  return sig;
}

// "from <base> set <pos> <byte>": the base and byte, or "" for any other case.
std::string ReplacementGroup(const pinned::Case& c, size_t& pos) {
  std::istringstream in(c.source);
  std::string from, base, op, byte;
  in >> from >> base >> op >> pos >> byte;
  if (from != "from" || op != "set" || !in) return "";
  return base + " " + byte;
}

std::vector<pinned::Case> Thin(const std::vector<pinned::Case>& cases) {
  std::vector<std::vector<std::string>> sigs;
  std::vector<std::string> groups;
  std::vector<size_t> positions;
  for (const auto& c : cases) {
    sigs.push_back(SignatureOf(c.lines));
    size_t pos = 0;
    groups.push_back(ReplacementGroup(c, pos));
    positions.push_back(pos);
  }
  std::set<std::string> seen;
  std::vector<pinned::Case> kept;
  for (size_t i = 0; i < cases.size(); ++i) {
    bool keep = groups[i].empty();
    for (const std::string& s : sigs[i]) keep |= seen.insert(s).second;
    // A run of positions with the same outcome keeps its first.
    auto differs = [&](size_t a, size_t b) {
      return groups[a] != groups[b] || positions[a] + 1 != positions[b] || sigs[a] != sigs[b];
    };
    if (!keep) keep = i == 0 || differs(i - 1, i);
    if (keep) kept.push_back(cases[i]);
  }
  return kept;
}

// Writes "<target> as <target>" for an outcome this case has for an
// earlier target already, and "<target> = <case>" for one an earlier case
// has.
void ShareRepeats(std::vector<pinned::Case>& cases) {
  std::map<std::string, std::string> first;  // target + lines -> case
  for (auto& c : cases) {
    std::vector<std::string> lines;
    std::map<std::string, std::vector<std::string>> earlier;  // this case's, by target
    for (const char* target : pinned::kTargets) {
      std::string key = target;
      std::vector<std::string> part;
      for (const std::string& line : c.lines) {
        if (pinned::TargetOf(line) != target) continue;
        part.push_back(line);
        key += "\n" + line;
      }
      std::string as;
      for (const auto& [name, other] : earlier) {
        if (!part.empty() && pinned::Renamed(other, target) == part) as = name;
      }
      earlier.emplace(target, part);
      if (!as.empty()) {
        lines.push_back(std::string(target) + " as " + as);
        continue;
      }
      auto [it, fresh] = first.emplace(key, c.name);
      const std::string same = std::string(target) + " = " + it->second;
      if (!fresh && key.size() > same.size() + 1) {
        lines.push_back(same);
      } else {
        lines.insert(lines.end(), part.begin(), part.end());
      }
    }
    c.lines = std::move(lines);
  }
}

int Refresh(const std::vector<std::string>& files, bool thin, const std::string& dir) {
  for (const std::string& file : files) {
    std::string text;
    if (!ReadWhole(file, text)) {
      std::cerr << file << ": cannot read\n";
      return 1;
    }
    auto cases = pinned::ParseCases(text);
    if (!cases) {
      std::cerr << file << ": " << cases.error().Message() << "\n";
      return 1;
    }
    auto inputs = pinned::BuildInputs(*cases);
    if (!inputs) {
      std::cerr << file << ": " << inputs.error().Message() << "\n";
      return 1;
    }
    for (size_t i = 0; i < cases->size(); ++i) {
      (*cases)[i].lines = pinned::AllOutcomes((*inputs)[i], dir);
    }
    if (thin) {
      // Only cases that nothing derives from may go.
      std::set<std::string> bases;
      for (const auto& c : *cases) {
        std::istringstream in(c.source);
        std::string from, base;
        if (in >> from >> base && from == "from") bases.insert(base);
      }
      std::vector<pinned::Case> kept;
      for (auto& c : Thin(*cases)) kept.push_back(std::move(c));
      for (const auto& c : *cases) {
        if (!bases.contains(c.name)) continue;
        bool present = false;
        for (const auto& k : kept) present |= k.name == c.name;
        if (!present) {
          std::cerr << file << ": " << c.name << " is a base and was thinned\n";
          return 1;
        }
      }
      *cases = std::move(kept);
    }
    ShareRepeats(*cases);
    if (!WriteWhole(file, pinned::FormatCases(HeaderOf(text), *cases))) {
      std::cerr << file << ": cannot write\n";
      return 1;
    }
    std::cerr << file << ": " << cases->size() << " cases\n";
  }
  return 0;
}

int Check(const std::vector<std::string>& files, const std::string& dir) {
  const std::vector<std::string> targets(std::begin(pinned::kTargets),
                                         std::end(pinned::kTargets));
  int status = 0;
  for (const std::string& file : files) {
    std::string text;
    if (!ReadWhole(file, text)) {
      std::cerr << file << ": cannot read\n";
      return 1;
    }
    auto diffs = pinned::CheckCases(text, targets, dir);
    for (const auto& d : diffs) std::cout << file << ": " << d << "\n";
    if (!diffs.empty()) status = 1;
  }
  return status;
}

// Bytes and snippets that damage a document in the ways readers differ on.
constexpr std::string_view kBytes = "\"\\}],:0e-\t\n {[.+Eu/";
const std::vector<std::string> kSnippets = {
    "\\u0000", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\\ude00\\ud83d", "\\ud800\\u12x4",
    "\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", std::string(1, '\0'),
    "1e400", "1e-400", "-0", "1e308", "0.0000000000000000000000001", "123456789012345678901234567890",
    "\xef\xbb\xbf", "\r\n", "\r", "null", "true", "[]", "{}", "\"\"", "\"a\":1,",
    "\"\xe2\x84\xaa\"", "\"\xc5\xbf\"", ",", "//", "\\/", "\\\"", "\\", "\"\\u00e9\"",
};

// One to three edits of `in` at random places, made in place; returns them
// as "edit <pos> <len> <bytes>" steps of a case's input line.
std::string Damage(std::string& in, std::mt19937_64& rng) {
  auto pick = [&rng](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  std::string steps;
  const size_t ops = 1 + pick(3);
  for (size_t k = 0; k < ops; ++k) {
    const size_t pos = pick(in.size() + 1);
    size_t len = 0;
    std::string with;
    switch (pick(6)) {
      case 0:  // cut short
        len = in.size() - pos;
        break;
      case 1:
        len = pos < in.size() ? 1 : 0;
        with.assign(1, kBytes[pick(kBytes.size())]);
        break;
      case 2:
        with = kSnippets[pick(kSnippets.size())];
        break;
      case 3:
        len = std::min(in.size() - pos, 1 + pick(8));
        break;
      case 4:  // a stretch written twice
        with = in.substr(pos, pick(std::min<size_t>(64, in.size() - pos) + 1));
        break;
      default:
        len = pos < in.size() ? 1 : 0;
        with.assign(1, static_cast<char>(pick(256)));
    }
    in.replace(pos, len, with);
    steps += " edit " + std::to_string(pos) + " " + std::to_string(len) + " " + pinned::Quote(with);
  }
  return steps;
}

// Writes `count` damaged variants of the base files, each after its base.
int Random(uint64_t seed, size_t count, bool digest, const std::string& out,
           const std::vector<std::string>& base_files, const std::string& dir) {
  std::vector<std::string> bases;
  std::vector<pinned::Case> cases;
  auto add = [&](pinned::Case c, const std::string& input) {
    c.lines = pinned::AllOutcomes(input, dir);
    if (digest) c.lines = pinned::Digested(c.lines);
    cases.push_back(std::move(c));
  };
  for (size_t i = 0; i < base_files.size(); ++i) {
    std::string text;
    if (!ReadWhole(base_files[i], text) || base_files[i].find(' ') != std::string::npos) {
      std::cerr << base_files[i] << ": cannot read (or has a space in its path)\n";
      return 1;
    }
    add(pinned::Case{"base/" + std::to_string(i), "file " + base_files[i], {}}, text);
    bases.push_back(std::move(text));
  }
  if (bases.empty()) {
    std::cerr << "random: no base files\n";
    return 2;
  }
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < count; ++i) {
    const size_t b = rng() % bases.size();
    std::string input = bases[b];
    const std::string steps = Damage(input, rng);
    add(pinned::Case{"r" + std::to_string(seed) + "-" + std::to_string(i),
                     "from base/" + std::to_string(b) + steps, {}},
        input);
  }
  ShareRepeats(cases);
  const std::string header = "# pinned_gen random --seed " + std::to_string(seed) + " --count " +
                             std::to_string(count) + (digest ? " --digest" : "") + "\n";
  if (!WriteWhole(out, pinned::FormatCases(header, cases))) {
    std::cerr << out << ": cannot write\n";
    return 1;
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: pinned_gen refresh [--thin] FILE...\n"
               "       pinned_gen check FILE...\n"
               "       pinned_gen random --seed S --count N [--digest] --out FILE BASE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string mode = args[0];
  args.erase(args.begin());
  const orva::testing::support::ScopedTempDir dir;
  if (mode == "refresh") {
    bool thin = false;
    if (!args.empty() && args[0] == "--thin") {
      thin = true;
      args.erase(args.begin());
    }
    return Refresh(args, thin, dir.path());
  }
  if (mode == "check") return Check(args, dir.path());
  if (mode == "random") {
    uint64_t seed = 1;
    size_t count = 0;
    bool digest = false;
    std::string out;
    std::vector<std::string> bases;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--seed" && i + 1 < args.size()) {
        seed = std::stoull(args[++i]);
      } else if (args[i] == "--count" && i + 1 < args.size()) {
        count = std::stoull(args[++i]);
      } else if (args[i] == "--digest") {
        digest = true;
      } else if (args[i] == "--out" && i + 1 < args.size()) {
        out = args[++i];
      } else {
        bases.push_back(args[i]);
      }
    }
    if (out.empty()) return Usage();
    return Random(seed, count, digest, out, bases, dir.path());
  }
  return Usage();
}
