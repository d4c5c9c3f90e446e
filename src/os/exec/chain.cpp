#include "os/exec/chain.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace orva::os::exec {
namespace {

// How many interpreters the kernel stacks before it gives up (ELOOP), and
// how much of a file it looks at to choose a handler.
constexpr int kMaxDepth = 4;
constexpr std::size_t kHeaderSize = 256;
// Far beyond any real program header table, dynamic section or path.
constexpr std::size_t kMaxTable = 1 << 20;
constexpr std::size_t kMaxText = 4096;

// Up to `n` bytes of `fd` from `offset`; fewer at the end of the file.
std::string ReadAt(int fd, std::size_t n, off_t offset) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf.data() + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  return buf;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kernel's reading of a "#!" line: the interpreter up to the first
// blank, and the rest, trimmed, as one optional argument.
struct Shebang {
  std::string interpreter;
  std::string argument;
};
std::optional<Shebang> ParseShebang(std::string_view head) {
  if (!head.starts_with("#!")) return std::nullopt;
  std::string_view line = head.substr(2);
  line = line.substr(0, line.find('\n'));
  line = Trim(line);
  const std::size_t blank = line.find_first_of(" \t");
  Shebang s;
  s.interpreter = std::string(line.substr(0, blank));
  if (blank != std::string_view::npos) s.argument = std::string(Trim(line.substr(blank)));
  return s;
}

class Examiner {
 public:
  explicit Examiner(Chain& chain) : chain_(chain) {}

  errors::Status File(int fd, const Walked& walked, int depth) {
    const std::string head = ReadAt(fd, kHeaderSize, 0);
    ORVA_TRY(BinfmtMisc(head, depth));
    if (auto shebang = ParseShebang(head)) return Script(*shebang, depth);
    if (head.size() >= SELFMAG && std::memcmp(head.data(), ELFMAG, SELFMAG) == 0 &&
        head.size() > EI_CLASS) {
      if (head[EI_CLASS] == ELFCLASS64) return Elf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd, walked);
      if (head[EI_CLASS] == ELFCLASS32) return Elf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd, walked);
    }
    return {};
  }

 private:
  // Walks `path` (a relative one from "/", the child's working directory)
  // and adds what others may write on the way, named by `role`.
  errors::Result<Walked> Reach(const std::string& path, const std::string& role) {
    const std::string from_root = path.starts_with('/') ? path : "/" + path;
    Walked walked = ORVA_TRY(
        Walk(AT_FDCWD, "", from_root, WalkOptions{.collect = true, .allow_missing = true}));
    AddWritable(walked, role, from_root, chain_);
    return walked;
  }

  // Reaches `path` and examines what executing it brings in.
  errors::Status Executed(const std::string& path, const std::string& role, int depth) {
    Walked walked = ORVA_TRY(Reach(path, role));
    if (!walked.entry.valid() || !S_ISREG(walked.st.st_mode)) return {};
    const auto fd = ORVA_TRY_WRAP(OpenForReading(walked), "examining " + role);
    return File(fd.get(), walked, depth + 1);
  }

  errors::Status Script(const Shebang& s, int depth) {
    if (depth >= kMaxDepth || s.interpreter.empty()) return {};  // the kernel refuses it
    const std::string role = "its interpreter " + s.interpreter;
    Walked walked = ORVA_TRY(Reach(s.interpreter, role));
    if (walked.entry.valid() &&
        (BaseName(walked.name) == "env" || BaseName(s.interpreter) == "env") &&
        !s.argument.empty()) {
      // env is handed the rest of the line as one argument and runs it,
      // through PATH unless it holds a "/".
      if (s.argument.starts_with('-') || s.argument.find('/') == std::string::npos) {
        if (chain_.not_as_root.empty()) {
          chain_.not_as_root = role + " finds " + s.argument + " through PATH";
        }
      } else {
        ORVA_TRY(Executed(s.argument, "the program " + s.argument + " of " + role, depth));
      }
    }
    if (!walked.entry.valid() || !S_ISREG(walked.st.st_mode)) return {};
    const auto fd = ORVA_TRY_WRAP(OpenForReading(walked), "examining " + role);
    return File(fd.get(), walked, depth + 1);
  }

  // The ELF interpreter and the run path directories, from the program
  // headers and the dynamic section. A header that does not add up is left
  // alone: the kernel or the loader refuses such a file.
  template <class Ehdr, class Phdr, class Dyn>
  errors::Status Elf(int fd, const Walked& walked) {
    const off_t size = walked.st.st_size;
    const std::string eh_bytes = ReadAt(fd, sizeof(Ehdr), 0);
    if (eh_bytes.size() != sizeof(Ehdr)) return {};
    Ehdr eh;
    std::memcpy(&eh, eh_bytes.data(), sizeof eh);
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0) return {};
    const std::size_t table = std::size_t{eh.e_phnum} * sizeof(Phdr);
    if (table > kMaxTable || eh.e_phoff > static_cast<std::uint64_t>(size) ||
        table > static_cast<std::uint64_t>(size) - eh.e_phoff) {
      return {};
    }
    const std::string ph_bytes = ReadAt(fd, table, static_cast<off_t>(eh.e_phoff));
    if (ph_bytes.size() != table) return {};
    std::vector<Phdr> ph(eh.e_phnum);
    std::memcpy(ph.data(), ph_bytes.data(), table);

    auto in_file = [&](std::uint64_t offset, std::uint64_t n) {
      return offset <= static_cast<std::uint64_t>(size) &&
             n <= static_cast<std::uint64_t>(size) - offset;
    };
    // A string of the file at `offset`, up to its NUL.
    auto text_at = [&](std::uint64_t offset) -> std::optional<std::string> {
      if (!in_file(offset, 0)) return std::nullopt;
      std::string s = ReadAt(fd, kMaxText, static_cast<off_t>(offset));
      const std::size_t nul = s.find('\0');
      if (nul == std::string::npos) return std::nullopt;
      s.resize(nul);
      return s;
    };
    // The file offset of the virtual address `vaddr`, through PT_LOAD.
    auto offset_of = [&](std::uint64_t vaddr) -> std::optional<std::uint64_t> {
      for (const Phdr& p : ph) {
        if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr - p.p_vaddr < p.p_filesz) {
          return p.p_offset + (vaddr - p.p_vaddr);
        }
      }
      return std::nullopt;
    };

    for (const Phdr& p : ph) {
      if (p.p_type != PT_INTERP || p.p_filesz == 0 || p.p_filesz > kMaxText) continue;
      if (!in_file(p.p_offset, p.p_filesz)) continue;
      if (auto interp = text_at(p.p_offset); interp && !interp->empty()) {
        ORVA_TRY(Reach(*interp, "its ELF interpreter " + *interp));
      }
    }

    for (const Phdr& p : ph) {
      if (p.p_type != PT_DYNAMIC || p.p_filesz > kMaxTable || !in_file(p.p_offset, p.p_filesz)) {
        continue;
      }
      const std::size_t count = static_cast<std::size_t>(p.p_filesz) / sizeof(Dyn);
      const std::string dyn_bytes = ReadAt(fd, count * sizeof(Dyn), static_cast<off_t>(p.p_offset));
      if (dyn_bytes.size() != count * sizeof(Dyn)) continue;
      std::vector<Dyn> dyn(count);
      std::memcpy(dyn.data(), dyn_bytes.data(), dyn_bytes.size());
      std::optional<std::uint64_t> strtab;
      std::vector<std::uint64_t> paths, needed_at;
      for (const Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = offset_of(d.d_un.d_ptr);
        if (d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH) paths.push_back(d.d_un.d_val);
        if (d.d_tag == DT_NEEDED) needed_at.push_back(d.d_un.d_val);
      }
      if (paths.empty()) continue;
      if (!strtab) {
        NotAsRoot("its run path cannot be read");
        continue;
      }
      // The libraries looked for in those directories (names with a "/"
      // are not looked for there).
      std::vector<std::string> needed;
      for (std::uint64_t at : needed_at) {
        auto name = text_at(*strtab + at);
        if (name && !name->empty() && name->find('/') == std::string::npos) {
          needed.push_back(std::move(*name));
        }
      }
      for (std::uint64_t at : paths) {
        auto list = text_at(*strtab + at);
        if (!list) {
          NotAsRoot("its run path cannot be read");
          continue;
        }
        ORVA_TRY(RunPath(*list, walked, needed));
      }
    }
    return {};
  }

  // Each directory of a DT_RPATH or DT_RUNPATH list: "$ORIGIN" is the
  // directory the program was found in, an empty or relative entry is
  // taken from the working directory ("/" in the child).
  errors::Status RunPath(std::string_view list, const Walked& walked,
                         const std::vector<std::string>& needed) {
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t colon = list.find(':', start);
      if (colon == std::string_view::npos) colon = list.size();
      const std::string entry(list.substr(start, colon - start));
      start = colon + 1;
      const std::string role = "its run path directory " + entry;
      std::string rest;
      if (entry.starts_with("$ORIGIN")) rest = entry.substr(7);
      if (entry.starts_with("${ORIGIN}")) rest = entry.substr(9);
      if (rest.empty() && entry != "$ORIGIN" && entry != "${ORIGIN}") {
        if (entry.find('$') != std::string::npos) {
          NotAsRoot(role + " cannot be checked");
          continue;
        }
        const Walked dir = ORVA_TRY(Reach(entry, role));
        ORVA_TRY(Libraries(dir, role, needed));
        continue;
      }
      if (rest.find('$') != std::string::npos) {
        NotAsRoot(role + " cannot be checked");
        continue;
      }
      const std::string dir_name = walked.name.find('/') == std::string::npos
                                       ? ""
                                       : walked.name.substr(0, walked.name.rfind('/'));
      Walked origin = ORVA_TRY(
          Walk(walked.dir.get(), dir_name.empty() && walked.name.starts_with('/') ? "/" : dir_name,
               rest.starts_with('/') ? rest.substr(1) : rest,
               WalkOptions{.collect = true, .allow_missing = true}));
      AddWritable(origin, role, origin.name, chain_);
      ORVA_TRY(Libraries(origin, role, needed));
    }
    return {};
  }

  // The libraries of `needed` that the directory `dir` of the run path
  // holds, each with its links.
  errors::Status Libraries(const Walked& dir, const std::string& role,
                           const std::vector<std::string>& needed) {
    if (!dir.entry.valid() || !S_ISDIR(dir.st.st_mode)) return {};
    for (const std::string& name : needed) {
      const Walked lib = ORVA_TRY(Walk(dir.entry.get(), dir.name, name,
                                       WalkOptions{.collect = true, .allow_missing = true}));
      Walked found;
      for (const Writable& w : lib.writable) {
        if (w.name != dir.name) found.writable.push_back(w);
      }
      AddWritable(found, "its library " + name + " in " + role.substr(4), name, chain_);
    }
    return {};
  }

  // The interpreters of the enabled binfmt_misc entries whose magic
  // matches `head`. Entries chosen by extension never match here: a program
  // started from its descriptor is named /dev/fd/N.
  errors::Status BinfmtMisc(std::string_view head, int depth) {
    os::fd::Fd dir(::open("/proc/sys/fs/binfmt_misc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || !Small(dir.get(), "status").starts_with("enabled")) return {};
    DIR* list = ::fdopendir(::dup(dir.get()));
    if (list == nullptr) return {};
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(list)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != ".." && name != "status" && name != "register") {
        names.emplace_back(name);
      }
    }
    ::closedir(list);
    for (const std::string& name : names) {
      auto handler = MatchingHandler(Small(dir.get(), name.c_str()), head);
      if (handler && depth < kMaxDepth) {
        ORVA_TRY(Executed(*handler, "its binfmt_misc handler " + *handler, depth));
      }
    }
    return {};
  }

  static std::string Small(int dir, const char* name) {
    os::fd::Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    return fd.valid() ? ReadAt(fd.get(), kMaxText, 0) : std::string();
  }

  // The interpreter of an entry's text when it is enabled and its magic
  // (under its mask) is found at its offset in `head`.
  static std::optional<std::string> MatchingHandler(std::string_view text, std::string_view head) {
    if (!text.starts_with("enabled\n")) return std::nullopt;
    std::string interpreter, magic, mask;
    std::size_t offset = 0;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      const std::string_view line = text.substr(start, nl - start);
      start = nl + 1;
      if (line.starts_with("interpreter ")) interpreter = line.substr(12);
      if (line.starts_with("magic ")) magic = Unhex(line.substr(6));
      if (line.starts_with("mask ")) mask = Unhex(line.substr(5));
      if (line.starts_with("offset ")) {
        const std::string_view v = line.substr(7);
        std::from_chars(v.data(), v.data() + v.size(), offset);
      }
    }
    if (interpreter.empty() || magic.empty() || offset > head.size() ||
        magic.size() > head.size() - offset) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < magic.size(); ++i) {
      const unsigned char m = i < mask.size() ? static_cast<unsigned char>(mask[i]) : 0xff;
      if ((static_cast<unsigned char>(head[offset + i]) & m) !=
          static_cast<unsigned char>(magic[i])) {
        return std::nullopt;
      }
    }
    return interpreter;
  }

  static std::string Unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      unsigned value = 0;
      std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
      out.push_back(static_cast<char>(value));
    }
    return out;
  }

  void NotAsRoot(std::string why) {
    if (chain_.not_as_root.empty()) chain_.not_as_root = std::move(why);
  }

  Chain& chain_;
};

}  // namespace

void AddWritable(const Walked& walked, const std::string& role, const std::string& target,
                 Chain& chain) {
  for (const Writable& w : walked.writable) {
    std::string what;
    if (role.empty()) {
      what = w.name;
    } else if (w.last) {
      what = role + (w.name != target ? " (" + w.name + ")" : "");
    } else {
      what = w.name + " on the way to " + role;
    }
    chain.findings.push_back({std::move(what), w.writers});
  }
}

errors::Status ExamineChain(int file, const Walked& walked, Chain& chain) {
  return Examiner(chain).File(file, walked, 0);
}

}  // namespace orva::os::exec
