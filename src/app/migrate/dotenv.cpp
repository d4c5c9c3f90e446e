#include "app/migrate/dotenv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "io/file/file.h"

namespace orva::app::migrate {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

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

// The entries read so far, and where each key sits among them.
struct Seen {
  std::vector<DotEnvEntry> entries;
  std::map<std::string, std::size_t, std::less<>> index;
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
// brace) stays as written.
std::string Expand(std::string_view s, const Seen& seen) {
  std::string out;
  out.reserve(s.size());
  auto lookup = [&](std::string_view name) {
    auto it = seen.index.find(name);
    if (it != seen.index.end()) out += seen.entries[it->second].value;
  };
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
    lookup(name);
    i = braced ? j + 1 : j;
  }
  return out;
}

std::string CleanValue(std::string_view raw, const Seen& seen) {
  std::string_view v = TrimRight(TrimLeft(raw, IsBlank), IsBlank);
  if (v.size() < 2) return std::string(v);
  if (v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  std::string value;
  if (v.front() == '"' && v.back() == '"') {
    value = Unescape(v.substr(1, v.size() - 2));
  } else {
    value = std::string(v);
  }
  return Expand(value, seen);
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
    std::string value =
        CleanValue(std::string_view(cut).substr(sep + 1), seen);

    auto [it, inserted] = seen.index.try_emplace(key, seen.entries.size());
    if (inserted) {
      seen.entries.push_back({std::move(key), std::move(value)});
    } else {
      seen.entries[it->second].value = std::move(value);
    }
  }
  return std::move(seen.entries);
}

void ApplyDotEnv(const std::vector<DotEnvEntry>& entries) {
  for (const auto& e : entries) {
    // setenv refuses these names; leaving them out keeps the rest usable.
    if (e.key.empty() || e.key.find('=') != std::string::npos) continue;
    if (std::getenv(e.key.c_str()) != nullptr) continue;
    ::setenv(e.key.c_str(), e.value.c_str(), 0);
  }
}

void LoadDotEnv(const std::string& path) {
  // ReadAll refuses a FIFO or a device without opening it for a blocking
  // read, and a directory fails to read: all of them count as unusable.
  auto text = io::file::ReadAll(path);
  if (!text) return;
  auto entries = ParseDotEnv(*text);
  if (!entries) return;
  ApplyDotEnv(*entries);
}

std::optional<std::string> DotEnvIgnoredBecause(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  auto text = io::file::ReadAll(path);
  if (!text) return text.error().Message();
  auto entries = ParseDotEnv(*text);
  if (entries) return std::nullopt;
  const auto* line = entries.error().Detail<DotEnvLine>();
  if (line == nullptr) return entries.error().Message();
  return "line " + std::to_string(line->number) + ": " + entries.error().Message();
}

}  // namespace orva::app::migrate
