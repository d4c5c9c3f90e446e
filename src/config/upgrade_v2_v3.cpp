/*
 * Turns a layout-2 record into a layout-3 one, naming each group by hand. The upgrade makes a
 * default record, and the merge overwrites it group by group, then fills absent lists and sets the
 * version last. Filling has to come after copying, or a list absent in the older record would end
 * up absent in the result.
 */
#include "config/upgrade_v2_v3.h"

#include "config/config.h"
#include "config/v1/lists.h"

namespace orva::config {

Data MergeV2toV3(Data& data, const v2::Data& from) {
  data.CreatedAt = from.CreatedAt;
  data.LoadedAt = from.LoadedAt;
  data.UpdatedAt = from.UpdatedAt;
  // Replaces the identity generated with the defaults, even when the one in `from` is empty.
  data.ID = from.ID;
  data.Name = from.Name;
  data.Address = from.Address;
  data.CheckForUpdates = from.CheckForUpdates;
  data.Log = from.Log;
  data.DB = from.DB;
  data.Host = from.Host;
  data.API = from.API;

  data.TLS.Address = from.TLS.Address;
  data.TLS.Enable = from.TLS.Enable;
  data.TLS.Auto = from.TLS.Auto;
  data.TLS.CertFile = from.TLS.CertFile;
  data.TLS.KeyFile = from.TLS.KeyFile;

  // The cache types differ in shape between the layouts, so the disk group is copied field by
  // field, while memory, CORS and MIME types are taken whole.
  const v1::DiskSettings& disk = from.Storage.Disk;
  data.Storage.Disk.Dir = disk.Dir;
  data.Storage.Disk.Size = disk.Size;
  data.Storage.Disk.Cache.Enable = disk.Cache.Enable;
  data.Storage.Disk.Cache.Size = disk.Cache.Size;
  data.Storage.Disk.Cache.TTL = disk.Cache.TTL;
  data.Storage.Disk.Cache.FileSize = disk.Cache.FileSize;
  data.Storage.Disk.Cache.Types.Allow = disk.Cache.Types;
  data.Storage.Memory = from.Storage.Memory;
  data.Storage.CORS = from.Storage.CORS;
  data.Storage.MimeTypes = from.Storage.MimeTypes;

  data.RTMP = from.RTMP;
  data.SRT = from.SRT;
  data.FFmpeg = from.FFmpeg;
  data.Playout = from.Playout;
  data.Debug = from.Debug;
  data.Metrics = from.Metrics;
  data.Sessions = from.Sessions;
  data.Service = from.Service;
  data.Router = from.Router;

  v1::Present(data.Log);
  v1::Present(data.Host);
  v1::Present(data.API);
  v1::Present(data.Storage.Disk.Cache.Types);
  v1::Present(data.Storage.CORS);
  v1::Present(data.SRT);
  v1::Present(data.FFmpeg);
  v1::Present(data.Sessions);
  v1::Present(data.Router);

  data.Version = kVersion;
  return data;
}

errors::Result<Data> UpgradeV2ToV3(const v2::Data& from) {
  auto cfg = New();
  if (!cfg) return errors::Fail(cfg.error());
  return MergeV2toV3((*cfg)->data, from);
}

}  // namespace orva::config
