#include "testing/support/temp_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/support/files.h"

namespace orva::testing::support {
namespace {

std::string DefaultRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Does not follow symbolic links: a link to somewhere else goes, its target
// stays.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
  ::rmdir(path.c_str());
}

}  // namespace

ScopedTempDir::ScopedTempDir() : ScopedTempDir(DefaultRoot()) {}

ScopedTempDir::ScopedTempDir(const std::string& root) {
  // Named after the test program, so that a directory left by a killed run
  // says where it came from.
  std::string tmpl = root + "/" + program_invocation_short_name + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    // Without its directory a test could only write to wrong places.
    std::fprintf(stderr, "ScopedTempDir: mkdtemp %s: %s\n", tmpl.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  path_ = tmpl;
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

std::string ScopedTempDir::Join(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace orva::testing::support
