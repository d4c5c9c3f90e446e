// An upgraded record must hold every list and map, even where the old file
// had none (absent key or null): the layout-3 record written after an
// upgrade shows them as [] and {}, never as null. These replace each list
// and map of a group by its own present copy, for the groups that layouts
// 1, 2 and 3 share.
#pragma once

#include "config/copy/copy.h"
#include "config/data.h"
#include "config/v1/data.h"

namespace orva::config::v1 {

inline void Present(Strings& list) { list = copy::Slice(list); }
inline void Present(Tenants& tenants) { tenants = copy::TenantSlice(tenants); }
inline void Present(StringMap& map) { map = copy::StringMap(map); }

inline void Present(AllowBlock& g) {
  Present(g.Allow);
  Present(g.Block);
}

inline void Present(LogSettings& g) { Present(g.Topics); }
inline void Present(HostSettings& g) { Present(g.Name); }

inline void Present(APISettings& g) {
  Present(g.Access.HTTP);
  Present(g.Access.HTTPS);
  Present(g.Auth.Auth0.Tenants);
}

inline void Present(CORSSettings& g) { Present(g.Origins); }
inline void Present(SRTSettings& g) { Present(g.Log.Topics); }

inline void Present(FFmpegSettings& g) {
  Present(g.Access.Input);
  Present(g.Access.Output);
}

inline void Present(SessionsSettings& g) { Present(g.IPIgnoreList); }

inline void Present(RouterSettings& g) {
  Present(g.BlockedPrefixes);
  Present(g.Routes);
}

// The storage group of layouts 1 and 2, with the single extension list.
inline void Present(StorageSettings& g) {
  Present(g.Disk.Cache.Types);
  Present(g.CORS);
}

}  // namespace orva::config::v1
