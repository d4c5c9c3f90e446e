#include "app/migrate/dotenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "app/migrate/access.h"
#include "io/file/file.h"
#include "io/file/place.h"

namespace orva::app::migrate {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;
// A value may not grow past what a line may hold: "X=$X$X" doubles X on
// every line, and forty such lines would ask for terabytes.
constexpr std::size_t kMaxValue = kMaxLine;
// Nor may the references of the whole file together insert more than this:
// short lines that each copy a 64 KiB value would add up without bound too.
constexpr std::size_t kMaxExpansion = 16 * 1024 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}
// Only the space: a tab after "=" belongs to the value.
bool IsBlank(char c) { return c == ' '; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view TrimLeft(std::string_view s, bool (*pred)(char)) {
  while (!s.empty() && pred(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimRight(std::string_view s, bool (*pred)(char)) {
  while (!s.empty() && pred(s.back())) s.remove_suffix(1);
  return s;
}

bool IsIgnored(std::string_view line) {
  std::string_view t = TrimLeft(line, IsSpace);
  return t.empty() || t.front() == '#';
}

std::size_t Count(std::string_view s, char c) {
  std::size_t n = 0;
  for (char x : s) n += (x == c);
  return n;
}

// Drops a trailing comment while keeping "#" that sits inside a quoted
// stretch. A piece between two "#" that holds exactly one quote character
// opens or closes such a stretch.
std::string CutComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);
  std::string kept;
  bool first = true;
  bool open = false;
  std::size_t start = 0;
  while (true) {
    std::size_t hash = line.find('#', start);
    std::string_view piece = line.substr(start, hash - start);
    bool one_quote = Count(piece, '"') == 1 || Count(piece, '\'') == 1;
    if (one_quote) open = !open;
    if (first || one_quote || open) {
      if (!first) kept += '#';
      kept += piece;
    }
    first = false;
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return kept;
}

// The entries read so far, where each key sits among them, and how many
// bytes references have inserted so far.
struct Seen {
  std::vector<DotEnvEntry> entries;
  std::map<std::string, std::size_t, std::less<>> index;
  std::size_t expanded = 0;
};

std::string_view CleanKey(std::string_view key) {
  key = TrimLeft(key, IsSpace);
  constexpr std::string_view kExport = "export";
  if (key.size() > kExport.size() && key.starts_with(kExport) &&
      IsSpace(key[kExport.size()])) {
    key = TrimLeft(key.substr(kExport.size()), IsSpace);
  }
  return TrimRight(key, IsSpace);
}

// Escapes inside double quotes: \n and \r become the control characters,
// "\$" survives for the expansion step, any other backslash is dropped.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char next = s[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '$') {
      out += "\\$";
    } else {
      out += next;
    }
  }
  return out;
}

// Replaces $NAME and ${NAME} by values of earlier lines; "\$" keeps the
// reference as text. Anything else after a "$" (including an unclosed
// brace) stays as written. Fails before a value grows past kMaxValue or the
// file's references past kMaxExpansion, so memory stays bounded.
errors::Result<std::string> Expand(std::string_view key, std::string_view s,
                                   Seen& seen) {
  const auto too_long = [&] {
    return errors::Fail("value of " + std::string(key) + " is longer than " +
                        std::to_string(kMaxValue) + " bytes after expansion");
  };
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (s[i] != '$') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    bool braced = j < s.size() && s[j] == '{';
    if (braced) ++j;
    std::size_t name_start = j;
    while (j < s.size() && IsNameChar(s[j])) ++j;
    std::string_view name = s.substr(name_start, j - name_start);
    if (name.empty() || (braced && (j == s.size() || s[j] != '}'))) {
      out += s[i++];
      continue;
    }
    i = braced ? j + 1 : j;
    auto it = seen.index.find(name);
    if (it == seen.index.end()) continue;
    const std::string& inserted = seen.entries[it->second].value;
    if (out.size() + inserted.size() > kMaxValue) return too_long();
    seen.expanded += inserted.size();
    if (seen.expanded > kMaxExpansion) {
      return errors::Fail("references expand to more than " +
                          std::to_string(kMaxExpansion) + " bytes in all");
    }
    out += inserted;
  }
  if (out.size() > kMaxValue) return too_long();
  return out;
}

errors::Result<std::string> CleanValue(std::string_view key,
                                       std::string_view raw, Seen& seen) {
  std::string_view v = TrimRight(TrimLeft(raw, IsBlank), IsBlank);
  if (v.size() < 2) return std::string(v);
  if (v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.front() == '"' && v.back() == '"') {
    return Expand(key, Unescape(v.substr(1, v.size() - 2)), seen);
  }
  return Expand(key, v, seen);
}

}  // namespace

errors::Result<std::vector<DotEnvEntry>> ParseDotEnv(std::string_view text) {
  // Some editors start a UTF-8 file with a byte-order mark; it is no part of
  // the first key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Seen seen;
  std::size_t start = 0;
  std::size_t number = 0;
  const auto unusable = [&number](const char* why) {
    return errors::Fail(errors::Error(why).WithDetail(DotEnvLine{number}));
  };
  while (start < text.size()) {
    ++number;
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() > kMaxLine) return unusable("line too long");
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (IsIgnored(line)) continue;

    std::string cut = CutComment(line);
    std::size_t eq = cut.find('=');
    std::size_t colon = cut.find(':');
    std::size_t sep = eq;
    if (colon != std::string::npos && (eq == std::string::npos || colon < eq)) {
      sep = colon;
    }
    if (sep == std::string::npos) {
      return unusable("Can't separate key from value");
    }
    std::string key(CleanKey(std::string_view(cut).substr(0, sep)));
    std::string value = ORVA_TRY(CleanValue(key, std::string_view(cut).substr(sep + 1), seen));

    auto [it, inserted] = seen.index.try_emplace(key, seen.entries.size());
    if (inserted) {
      seen.entries.push_back({std::move(key), std::move(value)});
    } else {
      seen.entries[it->second].value = std::move(value);
    }
  }
  return std::move(seen.entries);
}

std::vector<std::string> ApplyDotEnv(const std::vector<DotEnvEntry>& entries) {
  // getenv and setenv each walk the whole environment, so setting one entry
  // at a time is quadratic in the length of the file. Instead the names
  // present are gathered once and the new variables appended in one step.
  std::unordered_set<std::string_view> present;
  std::size_t count = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e, ++count) {
    const std::string_view entry(*e);
    present.insert(entry.substr(0, entry.find('=')));
  }
  std::vector<const DotEnvEntry*> added;
  for (const auto& e : entries) {
    // setenv refuses these names; leaving them out keeps the rest usable.
    if (e.key.empty() || e.key.find('=') != std::string::npos) continue;
    // A NUL would end the name early and set another variable.
    if (e.key.find('\0') != std::string::npos) continue;
    // A key given twice is set once, from its first entry, as setenv
    // without overwriting would.
    if (!present.insert(e.key).second) continue;
    added.push_back(&e);
  }
  if (added.empty()) return {};

  // The environment points into these blocks for the rest of the process,
  // also after setenv has copied the array, so they are kept (and stay
  // reachable) until the end. The C library's setenv and unsetenv work on
  // the new array as on any other.
  struct Blocks {
    std::vector<std::unique_ptr<char*[]>> arrays;
    std::vector<std::unique_ptr<char[]>> texts;
  };
  static Blocks& kept = *new Blocks;

  std::size_t bytes = 0;
  for (const DotEnvEntry* e : added) bytes += e->key.size() + 1 + e->value.size() + 1;
  auto texts = std::make_unique<char[]>(bytes);
  auto grown = std::make_unique<char*[]>(count + added.size() + 1);
  std::copy(environ, environ + count, grown.get());
  char* at = texts.get();
  std::size_t n = count;
  for (const DotEnvEntry* e : added) {
    grown[n++] = at;
    at = std::copy(e->key.begin(), e->key.end(), at);
    *at++ = '=';
    at = std::copy(e->value.begin(), e->value.end(), at);
    *at++ = '\0';
  }
  grown[n] = nullptr;
  environ = grown.get();
  kept.arrays.push_back(std::move(grown));
  kept.texts.push_back(std::move(texts));
  std::vector<std::string> keys;
  keys.reserve(added.size());
  for (const DotEnvEntry* e : added) keys.push_back(e->key);
  return keys;
}

namespace {

// The entries of the .env file at `path`, and who controls them: root
// alone for a run that is not root's, or for root's own file.
struct DotEnvRead {
  std::vector<DotEnvEntry> entries;
  os::user::Controllers controllers;
};

// Opened as a data file (io/file OpenData), so that a FIFO never blocks;
// only a regular file is read. A root run does not follow a link at the
// name, which could lead it to a file never meant to be read as a .env,
// and reads the file only when every user who controls it may read it
// (DecideRead): the writers of the working directory and of the file.
// Root's own file there is read as root. Fails with the open error ("open
// <path>: ...", ENOENT when it is missing) or why the file is not to be
// used.
errors::Result<DotEnvRead> ReadDotEnv(const std::string& path, const os::user::Self& self) {
  const auto last = self.root ? io::file::LastLink::kKeep : io::file::LastLink::kFollow;
  const io::file::Place place = ORVA_TRY(io::file::Place::Resolve(path, last));
  const io::file::DataFile file = ORVA_TRY(io::file::OpenData(place));
  if (!S_ISREG(file.st.st_mode)) return errors::Fail("open " + path + ": not a regular file");
  DotEnvRead out;
  if (self.root) out.controllers = ORVA_TRY(DecideRead(place, {}, file.fd.get(), file.st));
  const io::file::Contents read = ORVA_TRY(io::file::ReadData(file, path));
  out.entries = ORVA_TRY(ParseDotEnv(read.bytes));
  return out;
}

}  // namespace

DotEnvLoaded LoadDotEnv(const std::string& path, const os::user::Self& self) {
  auto read = ReadDotEnv(path, self);
  if (!read) return {};
  return DotEnvLoaded{ApplyDotEnv(read->entries), read->controllers};
}

std::optional<std::string> DotEnvIgnoredBecause(const std::string& path, const os::user::Self& self) {
  auto entries = ReadDotEnv(path, self);
  if (entries || entries.error().Is(ENOENT)) return std::nullopt;
  const auto* line = entries.error().Detail<DotEnvLine>();
  if (line == nullptr) return entries.error().Message();
  return "line " + std::to_string(line->number) + ": " + entries.error().Message();
}

}  // namespace orva::app::migrate
