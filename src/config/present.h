// Every list and map of a record present: a copied or upgraded record must
// hold them all, even where its source had none (absent key or null), so
// that the file written from it shows [] and {}, never null. Each overload
// replaces the lists and maps of a group by present copies of their own
// (config/copy), so the result shares none with the source either.
#pragma once

#include "config/copy/copy.h"
#include "config/data.h"

namespace orva::config {

inline void Present(Strings& list) { list = copy::Slice(list); }
inline void Present(Tenants& tenants) { tenants = copy::TenantSlice(tenants); }
inline void Present(StringMap& map) { map = copy::StringMap(map); }

inline void Present(AllowBlock& g) {
  Present(g.Allow);
  Present(g.Block);
}

inline void Present(APISettings& g) {
  Present(g.Access.HTTP);
  Present(g.Access.HTTPS);
  Present(g.Auth.Auth0.Tenants);
}

inline void Present(FFmpegSettings& g) {
  Present(g.Access.Input);
  Present(g.Access.Output);
}

// Either shape of the cache's extension lists.
template <class CacheTypes>
void Present(StorageSettingsOf<CacheTypes>& g) {
  Present(g.Disk.Cache.Types);
  Present(g.CORS.Origins);
}

// The TLS and RTMP groups hold no lists in any layout.
template <class TLSGroup, class StorageGroup, class RTMPGroup>
void Present(Layout<TLSGroup, StorageGroup, RTMPGroup>& d) {
  Present(d.Log.Topics);
  Present(d.Host.Name);
  Present(d.API);
  Present(d.Storage);
  Present(d.SRT.Log.Topics);
  Present(d.FFmpeg);
  Present(d.Sessions.IPIgnoreList);
  Present(d.Router.BlockedPrefixes);
  Present(d.Router.Routes);
}

}  // namespace orva::config
