/*
 * Overlays a layout-2 record on a layout-3 one. RTMP has the same type in both layouts and is
 * assigned whole, whereas TLS and storage changed type and are copied member by member. Nothing in
 * the merge can fail, so it writes into the target directly, without a working copy.
 */
#include "config/config.h"
#include "config/present.h"
#include "config/upgrade/shared.h"
#include "config/upgrade/upgrade.h"

namespace orva::config::upgrade {

Data MergeV2toV3(Data& data, const v2::Data& from) {
  CopySharedGroups(data, from);
  data.RTMP = from.RTMP;

  // The e-mail address keeps its default.
  data.TLS.Address = from.TLS.Address;
  data.TLS.Enable = from.TLS.Enable;
  data.TLS.Auto = from.TLS.Auto;
  data.TLS.CertFile = from.TLS.CertFile;
  data.TLS.KeyFile = from.TLS.KeyFile;

  // The one extension list becomes the allow list; the block list keeps
  // its default.
  const v1::StorageSettings& storage = from.Storage;
  // A field added to both storage layouts needs its own line here, or the upgrade silently keeps
  // the default.
  data.Storage.Disk.Dir = storage.Disk.Dir;
  data.Storage.Disk.Size = storage.Disk.Size;
  data.Storage.Disk.Cache.Enable = storage.Disk.Cache.Enable;
  data.Storage.Disk.Cache.Size = storage.Disk.Cache.Size;
  data.Storage.Disk.Cache.TTL = storage.Disk.Cache.TTL;
  data.Storage.Disk.Cache.FileSize = storage.Disk.Cache.FileSize;
  data.Storage.Disk.Cache.Types.Allow = storage.Disk.Cache.Types;
  data.Storage.Memory = storage.Memory;
  data.Storage.CORS = storage.CORS;
  data.Storage.MimeTypes = storage.MimeTypes;

  Present(data);
  data.Version = kVersion;
  return data;
}

errors::Result<Data> UpgradeV2ToV3(const v2::Data& from) {
  auto cfg = ORVA_TRY(New());
  return MergeV2toV3(cfg->data, from);
}

}  // namespace orva::config::upgrade
