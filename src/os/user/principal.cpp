/*
 * Turns uids and gids into principals and gathers those that control something into a set without
 * duplicates. UserOf answers from a process-wide cache and, on a miss, has LookUpUser join the
 * passwd entry with the group list. Principals for a group or for everybody carry a label, which
 * keeps them apart from real users in Describe and OnlyUser.
 */
#include "os/user/principal.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "os/user/user.h"

namespace orva::os::user {
namespace {

std::string GroupName(gid_t gid) {
  long hint = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    struct group gr {};
    struct group* found = nullptr;
    const int rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit: 1024 bytes become 2048, then 4096, until the buffer
    // holds at least 1 MiB. A failure after that gives an empty name.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->gr_name == nullptr) return "";
    return found->gr_name;
  }
}

}  // namespace

Principal Root() { return Principal{0, 0, {0}, ""}; }

namespace {

// The groups of a user as the user database lists them, asked once per
// user: a walk meets the same few owners on every directory.
Principal LookUpUser(uid_t uid, gid_t file_gid) {
  const auto entry = EntryOf(uid);
  if (!entry) return Principal{uid, file_gid, {file_gid}, ""};
  const gid_t primary = entry->gid;
  std::vector<gid_t> groups(16);
  for (;;) {
    int n = static_cast<int>(groups.size());
    // With too little room the call returns -1 and puts the needed count in n: for 40 groups the
    // 16 slots grow to 40 and the second call fits.
    if (::getgrouplist(entry->name.c_str(), primary, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      break;
    }
    // A count that did not grow, or one above 65536, ends the retries with the primary group
    // alone.
    if (n <= static_cast<int>(groups.size()) || n > 65536) {
      groups.assign(1, primary);
      break;
    }
    groups.resize(static_cast<std::size_t>(n));
  }
  // unique drops only neighbouring duplicates, so the sort comes first. It also makes principals
  // comparable, since == compares the groups in order.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return Principal{uid, primary, std::move(groups), ""};
}

}  // namespace

Principal UserOf(uid_t uid, gid_t file_gid) {
  static std::mutex lock;
  static std::map<std::pair<uid_t, gid_t>, Principal> seen;
  const std::lock_guard<std::mutex> hold(lock);
  // file_gid belongs to the key because a uid without an entry gets its only group from it.
  const auto key = std::make_pair(uid, file_gid);
  if (auto it = seen.find(key); it != seen.end()) return it->second;
  return seen.emplace(key, LookUpUser(uid, file_gid)).first->second;
}

Principal GroupOf(gid_t gid) {
  std::string label = "gid " + std::to_string(gid);
  if (std::string name = GroupName(gid); !name.empty()) label += " (" + name + ")";
  return Principal{kNobody, gid, {gid}, std::move(label)};
}

Principal EveryUser() { return Principal{kNobody, kNobody, {}, "every user"}; }

std::string Describe(const Principal& who) {
  if (!who.label.empty()) return who.label;
  if (who.uid == 0) return "root";
  return "uid " + user::Describe(who.uid);
}

void Controllers::Add(const Principal& who) {
  if (who.root()) return;
  // Equality covers groups and label too, so one uid with two different group lists counts as two
  // controllers.
  if (std::find(set_.begin(), set_.end(), who) != set_.end()) return;
  set_.push_back(who);
}

void Controllers::Add(const Controllers& other) {
  for (const Principal& who : other.set_) Add(who);
}

const Principal* Controllers::OnlyUser() const {
  if (set_.size() != 1 || !set_[0].label.empty()) return nullptr;
  // Points into set_, so a later Add may leave it dangling.
  return &set_[0];
}

std::string Controllers::Describe() const {
  if (set_.empty()) return "root";
  std::string text;
  for (const Principal& who : set_) {
    if (!text.empty()) text += ", ";
    text += user::Describe(who);
  }
  return text;
}

}  // namespace orva::os::user
