/*
 * Finds who holds an flock lock by matching an open file's device and inode against /proc/locks,
 * and words the answer for messages. FindHolder gets the taker's pid from FlockHolderIn, then
 * either describes that process or, when it has exited, looks for one that still has the
 * descriptor. A failed fstat or read, or no matching line, gives no holder, which HeldBy turns
 * into a general phrase.
 */
#include "io/lock/holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <string>
#include <vector>

#include "io/file/file.h"

namespace orva::io::lock {
namespace {

// The words are views into `line`, valid as long as its text. A run of blanks counts as one
// separator, as the padded columns need.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

template <class T>
bool Parse(std::string_view text, T& out, int base) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  // The whole text must be the number: "12x" and an empty word both fail.
  return ec == std::errc() && ptr == end;
}

// "MAJOR:MINOR:INODE", the device numbers in hex and the inode in decimal.
bool SameFile(std::string_view word, dev_t dev, ino_t ino) {
  const auto first = word.find(':');
  const auto second = word.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  unsigned int maj = 0;
  unsigned int min = 0;
  unsigned long long inode = 0;
  // "fd:01:5678" matches major 253, minor 1 and inode 5678.
  return Parse(word.substr(0, first), maj, 16) &&
         Parse(word.substr(first + 1, second - first - 1), min, 16) &&
         Parse(word.substr(second + 1), inode, 10) && maj == major(dev) && min == minor(dev) &&
         inode == ino;
}

}  // namespace

std::optional<pid_t> FlockHolderIn(std::string_view proc_locks, dev_t dev, ino_t ino) {
  while (!proc_locks.empty()) {
    const auto eol = proc_locks.find('\n');
    const std::string_view line = proc_locks.substr(0, eol);
    proc_locks = eol == std::string_view::npos ? "" : proc_locks.substr(eol + 1);
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"
    const auto w = Words(line);
    // A waiter's line has "->" as its second word, so this test drops it too.
    if (w.size() < 6 || w[1] != "FLOCK") continue;
    pid_t pid = 0;
    if (Parse(w[4], pid, 10) && pid > 0 && SameFile(w[5], dev, ino)) return pid;
  }
  return std::nullopt;
}

// The pointer is into this Holder and goes with it.
const Process* Holder::Current() const {
  if (!exited) return &taker;
  return now ? &*now : nullptr;
}

bool Holder::AnotherRun() const {
  return !exited && (taker.this_program || taker.command.empty());
}

std::string Holder::How() const {
  const Process* current = Current();
  std::string how;
  if (current != nullptr) {
    // Once the taker has exited AnotherRun() is false, so a readable command is named even when it
    // is this program.
    how = current->command.empty() || AnotherRun()
              ? "by process " + std::to_string(current->pid)
              : "by " + current->command + " (pid " + std::to_string(current->pid) + ")";
  }
  if (exited) {
    if (!how.empty()) how += ' ';
    how += "through a descriptor inherited from pid " + std::to_string(taker.pid) +
           ", which has exited";
  }
  return how;
}

std::optional<Holder> FindHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  auto text = io::file::ReadSystemFile("/proc/locks");
  if (!text) return std::nullopt;
  const auto pid = FlockHolderIn(*text, st.st_dev, st.st_ino);
  if (!pid) return std::nullopt;
  Holder holder;
  holder.exited = !Runs(*pid);
  holder.taker = holder.exited ? Process{*pid, "", false} : DescribeProcess(*pid);
  if (holder.exited) {
    // Finding no process leaves `now` empty, and How() then tells only of the inherited
    // descriptor.
    if (const auto now = DescriptorHolder(st.st_dev, st.st_ino)) {
      holder.now = DescribeProcess(*now);
    }
  }
  return holder;
}

std::string HeldBy(const std::optional<Holder>& holder) {
  return holder ? holder->How() : std::string("by another process");
}

}  // namespace orva::io::lock
