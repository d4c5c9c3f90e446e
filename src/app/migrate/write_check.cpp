#include "app/migrate/write_check.h"

#include <cerrno>
#include <map>

#include "io/file/file.h"
#include "io/file/plan.h"

namespace orva::app::migrate {
namespace {

using How = PlannedWrite::How;

// What the writes checked so far keep on a file system.
struct Room {
  std::uintmax_t free = 0;  // bytes this user may fill
  std::intmax_t kept = 0;   // bytes the earlier writes added for good
  bool reported = false;    // one problem per file system is enough
};

class Checker {
 public:
  std::vector<WriteProblem> problems;

  void Check(const PlannedWrite& w) {
    // io/file says where and how it would write; the rules below judge that.
    auto planned = w.how == How::kCopy ? io::file::PlanCopy(w.source, w.file, w.bytes)
                                       : io::file::PlanReplace(w.file, w.bytes);
    if (!planned) return Add(w, planned.error());
    const io::file::WritePlan& plan = *planned;
    const std::string path = plan.place.path();
    const std::string dir = io::file::Dir(path);
    Room& room = RoomOn(plan.dir_space);
    if (plan.dir_space.read_only) {
      return Add(w, errors::SystemError("create a file in", dir, EROFS));
    }
    if (plan.dir_access != 0) {
      return Add(w, errors::SystemError("create a file in", dir, plan.dir_access));
    }

    if (w.how == How::kCopy) {
      // The copy never replaces a file, nor a link, one that leads nowhere
      // included: its name is taken.
      if (plan.existing) return Add(w, errors::SystemError("create", path, EEXIST));
      if (plan.metadata_error != 0) {
        return Add(w, errors::SystemError("give the permission bits and ACL of " + w.source +
                                              " to",
                                          path, plan.metadata_error));
      }
      Charge(w, room, dir, plan.new_bytes, static_cast<std::intmax_t>(plan.new_bytes));
      return;
    }
    // Whether the new file can be given the old one's owner and group
    // (CAP_CHOWN) is checked before the writes are (CheckOwnerKept); its
    // permission bits and ACL, set after the owner, are checked here.
    if (plan.metadata_error != 0) {
      return Add(w, errors::SystemError("keep the permission bits and ACL of", path,
                                        plan.metadata_error));
    }
    if (plan.in_place == io::file::InPlace::kNo) {
      Charge(w, room, dir, plan.new_bytes,
             static_cast<std::intmax_t>(plan.new_bytes) -
                 static_cast<std::intmax_t>(plan.freed_bytes));
      return;
    }

    // The temporary beside the file, then its bytes written over the file
    // where it is, which needs only the growth, and that while the
    // temporary still takes its room.
    if (plan.open_error != 0) {
      return Add(w, errors::SystemError("open for writing", path, plan.open_error));
    }
    // A file written over in place keeps its owner: no owner rule here.
    if (plan.file_space.dev == plan.dir_space.dev) {
      Charge(w, room, dir, plan.new_bytes + plan.growth_bytes,
             static_cast<std::intmax_t>(plan.growth_bytes));
      return;
    }
    if (!Charge(w, room, dir, plan.new_bytes, 0)) return;
    Charge(w, RoomOn(plan.file_space), path, plan.growth_bytes,
           static_cast<std::intmax_t>(plan.growth_bytes));
  }

 private:
  void Add(const PlannedWrite& w, errors::Error err) {
    problems.push_back({w.file, std::move(err)});
  }

  // Space belongs to the file system, whichever mount shows it.
  Room& RoomOn(const io::file::Space& space) {
    return rooms_.try_emplace(space.dev, Room{space.free, 0, false}).first->second;
  }

  // Whether `peak` more bytes fit next to what earlier writes kept there;
  // then `keep` of them stay. `where` names the place in the problem.
  bool Charge(const PlannedWrite& w, Room& room, const std::string& where, std::uintmax_t peak,
              std::intmax_t keep) {
    const std::intmax_t need = room.kept + static_cast<std::intmax_t>(peak);
    if (need > 0 && static_cast<std::uintmax_t>(need) > room.free) {
      if (!room.reported) {
        room.reported = true;
        Add(w, errors::Error("not enough space in " + where + ": " + std::to_string(need) +
                                 " bytes needed, " + std::to_string(room.free) + " available",
                             ENOSPC));
      }
      return false;
    }
    room.kept += keep;
    return true;
  }

  std::map<dev_t, Room> rooms_;
};

}  // namespace

std::vector<WriteProblem> CheckWrites(const std::vector<PlannedWrite>& writes) {
  Checker checker;
  for (const PlannedWrite& w : writes) checker.Check(w);
  return std::move(checker.problems);
}

}  // namespace orva::app::migrate
