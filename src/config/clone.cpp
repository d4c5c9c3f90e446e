#include "config/config.h"
#include "config/copy/copy.h"

namespace orva::config {

errors::Result<ConfigPtr> Config::Clone() const {
  auto made = New();
  if (!made) return made;
  ConfigPtr c = std::move(*made);

  // The new registry stays bound to c->data; replacing the record's
  // content overwrites the freshly generated defaults.
  c->data = data;

  // Absent lists and maps become present and empty in the copy.
  Data& d = c->data;
  d.Log.Topics = copy::Slice(data.Log.Topics);
  d.Host.Name = copy::Slice(data.Host.Name);
  d.API.Access.HTTP.Allow = copy::Slice(data.API.Access.HTTP.Allow);
  d.API.Access.HTTP.Block = copy::Slice(data.API.Access.HTTP.Block);
  d.API.Access.HTTPS.Allow = copy::Slice(data.API.Access.HTTPS.Allow);
  d.API.Access.HTTPS.Block = copy::Slice(data.API.Access.HTTPS.Block);
  d.API.Auth.Auth0.Tenants = copy::TenantSlice(data.API.Auth.Auth0.Tenants);
  d.Storage.Disk.Cache.Types.Allow = copy::Slice(data.Storage.Disk.Cache.Types.Allow);
  d.Storage.Disk.Cache.Types.Block = copy::Slice(data.Storage.Disk.Cache.Types.Block);
  d.Storage.CORS.Origins = copy::Slice(data.Storage.CORS.Origins);
  d.SRT.Log.Topics = copy::Slice(data.SRT.Log.Topics);
  d.FFmpeg.Access.Input.Allow = copy::Slice(data.FFmpeg.Access.Input.Allow);
  d.FFmpeg.Access.Input.Block = copy::Slice(data.FFmpeg.Access.Input.Block);
  d.FFmpeg.Access.Output.Allow = copy::Slice(data.FFmpeg.Access.Output.Allow);
  d.FFmpeg.Access.Output.Block = copy::Slice(data.FFmpeg.Access.Output.Block);
  d.Sessions.IPIgnoreList = copy::Slice(data.Sessions.IPIgnoreList);
  d.Router.BlockedPrefixes = copy::Slice(data.Router.BlockedPrefixes);
  d.Router.Routes = copy::StringMap(data.Router.Routes);

  c->vars.Transfer(vars);
  return c;
}

}  // namespace orva::config
