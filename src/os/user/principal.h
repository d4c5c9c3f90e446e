// Who the kernel decides for: principals, and the set of them that controls
// a setting or a place.
//
// A root run never trusts a file more than the least trusted user who can
// change it. Each such user (or group) is a Principal; the ones that can
// change what a setting says or where a path leads are its Controllers. A
// step of the run on a place is then made only when the kernel would allow
// it to every controller (acting.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orva::os::user {

// The uid that stands for "some user" (a group alone, or every user).
inline constexpr uid_t kNobody = 65534;

// A user id with the groups the kernel would judge it by.
struct Principal {
  uid_t uid = 0;
  gid_t gid = 0;
  // The supplementary groups, `gid` among them where it has any.
  std::vector<gid_t> groups;
  // What it stands for when it is not a user of its own: "gid 27" for a
  // group, "every user" for the others' write bit.
  std::string label;

  bool root() const { return uid == 0 && label.empty(); }
  friend bool operator==(const Principal&, const Principal&) = default;
};

// Root, with root's group.
Principal Root();

// The user `uid` with the groups of its entry in the user database (the
// entry's primary group and every group that lists it). A uid without an
// entry (a host user inside an image, an arbitrary uid given by the
// orchestrator) has `file_gid`, the group of the file it owns, alone.
Principal UserOf(uid_t uid, gid_t file_gid);

// The members of group `gid`, as one principal: uid 65534 with that group
// alone, so that the kernel judges by the group bits and entries.
Principal GroupOf(gid_t gid);

// Every user: uid 65534 without groups, judged by the others' bits.
Principal EveryUser();

// "uid 1000 (orva)", "gid 27 (video)", "every user", "root".
std::string Describe(const Principal& who);

// The principals that control a setting or a place, root left out: an
// empty set means root alone.
class Controllers {
 public:
  Controllers() = default;

  // Adds `who` unless it is root or already there.
  void Add(const Principal& who);
  void Add(const Controllers& other);

  bool RootAlone() const { return set_.empty(); }
  const std::vector<Principal>& principals() const { return set_; }
  // The one user (not a group, not every user) when that is the only
  // controller.
  const Principal* OnlyUser() const;

  // "uid 1000 (orva), gid 27 (video)"; "root" for root alone.
  std::string Describe() const;

  friend bool operator==(const Controllers&, const Controllers&) = default;

 private:
  std::vector<Principal> set_;
};

}  // namespace orva::os::user
