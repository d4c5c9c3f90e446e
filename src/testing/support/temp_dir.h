// A scratch directory for one test.
#pragma once

#include <string>
#include <string_view>

namespace orva::testing::support {

// Creates a fresh directory and removes it, with everything below it, when
// the object goes. Directories a test made read-only are opened up first, so
// the removal also works for a user who is not root. A test that mounts
// something inside must unmount it before the object goes.
class ScopedTempDir {
 public:
  // Under $TMPDIR, or /tmp when TMPDIR is unset or empty.
  ScopedTempDir();
  // Under `root`, which must exist.
  explicit ScopedTempDir(const std::string& root);
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace orva::testing::support
