// The least a durable migration of a database directory costs: db.json is
// copied twice, once to the backup and once over itself (standing in for
// the rewritten database), each time into a temporary file that is synced,
// renamed into place, and followed by a sync of the directory. The data is
// copied by the kernel (as cp does), so the figure is a floor for any tool
// that writes the bytes itself.
//
//   durable_floor DATABASE_DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Fail(const std::string& what) {
  std::fprintf(stderr, "durable_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool CopyData(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL) return false;
    // No copy in the kernel between these files: through a buffer.
    static char buf[1 << 20];
    for (;;) {
      const ssize_t r = ::read(in, buf, sizeof buf);
      if (r == 0) return true;
      if (r < 0) return false;
      for (ssize_t w = 0; w < r;) {
        const ssize_t k = ::write(out, buf + w, static_cast<std::size_t>(r - w));
        if (k < 0) return false;
        w += k;
      }
    }
  }
}

bool DurableCopy(const std::string& dir, const std::string& from, const std::string& to) {
  const std::string temp = to + ".tmp";
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("open " + from);
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Fail("create " + temp);
  if (!CopyData(in, out)) return Fail("copy " + from);
  if (::fsync(out) != 0) return Fail("fsync " + temp);
  ::close(out);
  ::close(in);
  if (::rename(temp.c_str(), to.c_str()) != 0) return Fail("rename " + temp);
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::fsync(d) != 0) return Fail("fsync " + dir);
  ::close(d);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string db = dir + "/db.json";
  if (!DurableCopy(dir, db, dir + "/db_ff4.json") || !DurableCopy(dir, db, db)) return 1;
  return 0;
}
