// What both upgrade steps do alike: every group that two neighbouring
// layouts share is copied whole.
#pragma once

#include "config/data.h"

namespace orva::config::upgrade {

// Copies from `from` the timestamps, the identity and every group but the
// three whose shape differs between layouts (TLS, storage, RTMP), which
// each step copies itself; the version is not copied.
template <class To, class From>
void CopySharedGroups(To& to, const From& from) {
  to.CreatedAt = from.CreatedAt;
  to.LoadedAt = from.LoadedAt;
  to.UpdatedAt = from.UpdatedAt;
  to.ID = from.ID;
  to.Name = from.Name;
  to.Address = from.Address;
  to.CheckForUpdates = from.CheckForUpdates;
  to.Log = from.Log;
  to.DB = from.DB;
  to.Host = from.Host;
  to.API = from.API;
  to.SRT = from.SRT;
  to.FFmpeg = from.FFmpeg;
  to.Playout = from.Playout;
  to.Debug = from.Debug;
  to.Metrics = from.Metrics;
  to.Sessions = from.Sessions;
  to.Service = from.Service;
  to.Router = from.Router;
}

}  // namespace orva::config::upgrade
