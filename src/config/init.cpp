// The registration table of layout 3: every setting of the file, in the
// order the registry lists them, with its value kind bound to its field,
// its default, environment names, flags and description.
#include <string>
#include <vector>

#include "config/config.h"
#include "config/words.h"
#include "math/rand/rand.h"

namespace orva::config {
namespace {

using namespace value;  // the New* constructors make the table readable

enum Flags : unsigned { kNone = 0, kRequired = 1, kDisguise = 2 };

struct Row {
  ValuePtr value;
  const char* name;
  const char* env;  // "" when the environment cannot set the variable
  std::vector<std::string> alt_envs;
  unsigned flags;
  const char* description;
};

constexpr std::string_view kSecretAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "#@+*%&/<>[]()=?!$.,:;-_";
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

const Strings kNoItems;
const Strings kCacheBlock{{".m3u8", ".mpd"}};
const Strings kIgnoreLocal{{"127.0.0.1/32", "::1/128"}};
const Strings kAllOrigins{{"*"}};
const Strings kBlockedPrefixes{{"/api"}};

}  // namespace

errors::Status Config::init() {
  // Without random identity and secrets the configuration must not exist.
  auto id = math::rand::UUIDv4();
  if (!id) return errors::Fail(id.error().Wrap("generating the instance id"));
  auto name = RandomName();
  if (!name) return errors::Fail(name.error().Wrap("generating the instance name"));
  auto jwt = math::rand::StringWithCharset(32, kSecretAlphabet);
  if (!jwt) return errors::Fail(jwt.error().Wrap("generating the JWT secret"));
  auto password = math::rand::StringWithCharset(18, kPasswordAlphabet);
  if (!password) {
    return errors::Fail(password.error().Wrap("generating the memory storage password"));
  }

  Data& d = data;
  Row rows[] = {
      {NewInt64(&d.Version, kVersion), "version", "", {}, kRequired, "Configuration file layout version"},
      {NewTime(&d.CreatedAt, Now()), "created_at", "", {}, kNone, "Configuration file creation time"},
      {NewString(&d.ID, *id), "id", "ORVA_ID", {}, kRequired, "ID for this instance"},
      {NewString(&d.Name, *name), "name", "ORVA_NAME", {}, kNone, "A human readable name for this instance"},
      {NewAddress(&d.Address, ":8080"), "address", "ORVA_ADDRESS", {}, kNone, "HTTP listening address"},
      {NewBool(&d.CheckForUpdates, true), "update_check", "ORVA_UPDATE_CHECK", {}, kNone, "Check for updates and send anonymized data"},
      {NewString(&d.Log.Level, "info"), "log.level", "ORVA_LOG_LEVEL", {}, kNone, "Loglevel: silent, error, warn, info, debug"},
      {NewStringList(&d.Log.Topics, kNoItems, ","), "log.topics", "ORVA_LOG_TOPICS", {}, kNone, "Show only selected log topics"},
      {NewInt(&d.Log.MaxLines, 1000), "log.max_lines", "ORVA_LOG_MAXLINES", {}, kNone, "Number of latest log lines to keep in memory"},
      {NewMustDir(&d.DB.Dir, "./config"), "db.dir", "ORVA_DB_DIR", {}, kNone, "Directory for holding the operational data"},
      {NewStringList(&d.Host.Name, kNoItems, ","), "host.name", "ORVA_HOST_NAME", {}, kNone, "Comma separated list of public host/domain names or IPs"},
      {NewBool(&d.Host.Auto, true), "host.auto", "ORVA_HOST_AUTO", {}, kNone, "Enable detection of public IP addresses"},
      {NewBool(&d.API.ReadOnly, false), "api.read_only", "ORVA_API_READ_ONLY", {}, kNone, "Allow only ready only access to the API"},
      {NewCIDRList(&d.API.Access.HTTP.Allow, kNoItems, ","), "api.access.http.allow", "ORVA_API_ACCESS_HTTP_ALLOW", {}, kNone, "List of IPs in CIDR notation (HTTP traffic)"},
      {NewCIDRList(&d.API.Access.HTTP.Block, kNoItems, ","), "api.access.http.block", "ORVA_API_ACCESS_HTTP_BLOCK", {}, kNone, "List of IPs in CIDR notation (HTTP traffic)"},
      {NewCIDRList(&d.API.Access.HTTPS.Allow, kNoItems, ","), "api.access.https.allow", "ORVA_API_ACCESS_HTTPS_ALLOW", {}, kNone, "List of IPs in CIDR notation (HTTPS traffic)"},
      {NewCIDRList(&d.API.Access.HTTPS.Block, kNoItems, ","), "api.access.https.block", "ORVA_API_ACCESS_HTTPS_BLOCK", {}, kNone, "List of IPs in CIDR notation (HTTPS traffic)"},
      {NewBool(&d.API.Auth.Enable, false), "api.auth.enable", "ORVA_API_AUTH_ENABLE", {}, kNone, "Enable authentication for all clients"},
      {NewBool(&d.API.Auth.DisableLocalhost, false), "api.auth.disable_localhost", "ORVA_API_AUTH_DISABLE_LOCALHOST", {}, kNone, "Disable authentication for clients from localhost"},
      {NewString(&d.API.Auth.Username, ""), "api.auth.username", "ORVA_API_AUTH_USERNAME", {"VK_USERNAME"}, kNone, "Username"},
      {NewString(&d.API.Auth.Password, ""), "api.auth.password", "ORVA_API_AUTH_PASSWORD", {"VK_PASSWORD"}, kDisguise, "Password"},
      {NewString(&d.API.Auth.JWT.Secret, *jwt), "api.auth.jwt.secret", "ORVA_API_AUTH_JWT_SECRET", {}, kDisguise, "JWT secret, leave empty for generating a random value"},
      {NewBool(&d.API.Auth.Auth0.Enable, false), "api.auth.auth0.enable", "ORVA_API_AUTH_AUTH0_ENABLE", {}, kNone, "Enable Auth0"},
      {NewTenantList(&d.API.Auth.Auth0.Tenants, std::nullopt, ","), "api.auth.auth0.tenants", "ORVA_API_AUTH_AUTH0_TENANTS", {}, kNone, "List of Auth0 tenants"},
      {NewAddress(&d.TLS.Address, ":8181"), "tls.address", "ORVA_TLS_ADDRESS", {}, kNone, "HTTPS listening address"},
      {NewBool(&d.TLS.Enable, false), "tls.enable", "ORVA_TLS_ENABLE", {}, kNone, "Enable HTTPS"},
      {NewBool(&d.TLS.Auto, false), "tls.auto", "ORVA_TLS_AUTO", {}, kNone, "Enable Let's Encrypt certificate"},
      {NewEmail(&d.TLS.Email, kDefaultTLSEmail), "tls.email", "ORVA_TLS_EMAIL", {}, kNone, "Email for Let's Encrypt registration"},
      {NewFile(&d.TLS.CertFile, ""), "tls.cert_file", "ORVA_TLS_CERTFILE", {}, kNone, "Path to certificate file in PEM format"},
      {NewFile(&d.TLS.KeyFile, ""), "tls.key_file", "ORVA_TLS_KEYFILE", {}, kNone, "Path to key file in PEM format"},
      {NewFile(&d.Storage.MimeTypes, "./mime.types"), "storage.mimetypes_file", "ORVA_STORAGE_MIMETYPES_FILE", {"ORVA_MIMETYPES_FILE"}, kNone, "Path to file with mime-types"},
      {NewMustDir(&d.Storage.Disk.Dir, "./data"), "storage.disk.dir", "ORVA_STORAGE_DISK_DIR", {}, kNone, "Directory on disk, exposed on /"},
      {NewInt64(&d.Storage.Disk.Size, 0), "storage.disk.max_size_mbytes", "ORVA_STORAGE_DISK_MAXSIZEMBYTES", {}, kNone, "Max. allowed megabytes for storage.disk.dir, 0 for unlimited"},
      {NewBool(&d.Storage.Disk.Cache.Enable, true), "storage.disk.cache.enable", "ORVA_STORAGE_DISK_CACHE_ENABLE", {}, kNone, "Enable cache for /"},
      {NewUint64(&d.Storage.Disk.Cache.Size, 0), "storage.disk.cache.max_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXSIZEMBYTES", {}, kNone, "Max. allowed cache size, 0 for unlimited"},
      {NewInt64(&d.Storage.Disk.Cache.TTL, 300), "storage.disk.cache.ttl_seconds", "ORVA_STORAGE_DISK_CACHE_TTLSECONDS", {}, kNone, "Seconds to keep files in cache"},
      {NewUint64(&d.Storage.Disk.Cache.FileSize, 1), "storage.disk.cache.max_file_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXFILESIZEMBYTES", {}, kNone, "Max. file size to put in cache"},
      {NewStringList(&d.Storage.Disk.Cache.Types.Allow, kNoItems, " "), "storage.disk.cache.type.allow", "ORVA_STORAGE_DISK_CACHE_TYPES_ALLOW", {"ORVA_STORAGE_DISK_CACHE_TYPES"}, kNone, "File extensions to cache, empty for all"},
      {NewStringList(&d.Storage.Disk.Cache.Types.Block, kCacheBlock, " "), "storage.disk.cache.type.block", "ORVA_STORAGE_DISK_CACHE_TYPES_BLOCK", {}, kNone, "File extensions not to cache, empty for none"},
      {NewBool(&d.Storage.Memory.Auth.Enable, true), "storage.memory.auth.enable", "ORVA_STORAGE_MEMORY_AUTH_ENABLE", {}, kNone, "Enable basic auth for PUT,POST, and DELETE on /memfs"},
      {NewString(&d.Storage.Memory.Auth.Username, "admin"), "storage.memory.auth.username", "ORVA_STORAGE_MEMORY_AUTH_USERNAME", {}, kNone, "Username for Basic-Auth of /memfs"},
      {NewString(&d.Storage.Memory.Auth.Password, *password), "storage.memory.auth.password", "ORVA_STORAGE_MEMORY_AUTH_PASSWORD", {}, kDisguise, "Password for Basic-Auth of /memfs"},
      {NewInt64(&d.Storage.Memory.Size, 0), "storage.memory.max_size_mbytes", "ORVA_STORAGE_MEMORY_MAXSIZEMBYTES", {}, kNone, "Max. allowed megabytes for /memfs, 0 for unlimited"},
      {NewBool(&d.Storage.Memory.Purge, false), "storage.memory.purge", "ORVA_STORAGE_MEMORY_PURGE", {}, kNone, "Automatically remove the oldest files if /memfs is full"},
      {NewCORSOrigins(&d.Storage.CORS.Origins, kAllOrigins, ","), "storage.cors.origins", "ORVA_STORAGE_CORS_ORIGINS", {}, kNone, "Allowed CORS origins for /memfs and /data"},
      {NewBool(&d.RTMP.Enable, false), "rtmp.enable", "ORVA_RTMP_ENABLE", {}, kNone, "Enable RTMP server"},
      {NewBool(&d.RTMP.EnableTLS, false), "rtmp.enable_tls", "ORVA_RTMP_ENABLE_TLS", {}, kNone, "Enable RTMPS server instead of RTMP"},
      {NewAddress(&d.RTMP.Address, ":1935"), "rtmp.address", "ORVA_RTMP_ADDRESS", {}, kNone, "RTMP server listen address"},
      {NewAddress(&d.RTMP.AddressTLS, ":1936"), "rtmp.address_tls", "ORVA_RTMP_ADDRESS_TLS", {}, kNone, "RTMPS server listen address"},
      {NewAbsolutePath(&d.RTMP.App, "/"), "rtmp.app", "ORVA_RTMP_APP", {}, kNone, "RTMP app for publishing"},
      {NewString(&d.RTMP.Token, ""), "rtmp.token", "ORVA_RTMP_TOKEN", {}, kDisguise, "RTMP token for publishing and playing"},
      {NewBool(&d.SRT.Enable, false), "srt.enable", "ORVA_SRT_ENABLE", {}, kNone, "Enable SRT server"},
      {NewAddress(&d.SRT.Address, ":6000"), "srt.address", "ORVA_SRT_ADDRESS", {}, kNone, "SRT server listen address"},
      {NewString(&d.SRT.Passphrase, ""), "srt.passphrase", "ORVA_SRT_PASSPHRASE", {}, kDisguise, "SRT encryption passphrase"},
      {NewString(&d.SRT.Token, ""), "srt.token", "ORVA_SRT_TOKEN", {}, kDisguise, "SRT token for publishing and playing"},
      {NewBool(&d.SRT.Log.Enable, false), "srt.log.enable", "ORVA_SRT_LOG_ENABLE", {}, kNone, "Enable SRT server logging"},
      {NewStringList(&d.SRT.Log.Topics, kNoItems, ","), "srt.log.topics", "ORVA_SRT_LOG_TOPICS", {}, kNone, "List of topics to log"},
      {NewExec(&d.FFmpeg.Binary, "ffmpeg"), "ffmpeg.binary", "ORVA_FFMPEG_BINARY", {}, kRequired, "Path to ffmpeg binary"},
      {NewInt64(&d.FFmpeg.MaxProcesses, 0), "ffmpeg.max_processes", "ORVA_FFMPEG_MAXPROCESSES", {}, kNone, "Max. allowed simultaneously running ffmpeg instances, 0 for unlimited"},
      {NewStringList(&d.FFmpeg.Access.Input.Allow, kNoItems, " "), "ffmpeg.access.input.allow", "ORVA_FFMPEG_ACCESS_INPUT_ALLOW", {}, kNone, "List of allowed expression to match against the input addresses"},
      {NewStringList(&d.FFmpeg.Access.Input.Block, kNoItems, " "), "ffmpeg.access.input.block", "ORVA_FFMPEG_ACCESS_INPUT_BLOCK", {}, kNone, "List of blocked expression to match against the input addresses"},
      {NewStringList(&d.FFmpeg.Access.Output.Allow, kNoItems, " "), "ffmpeg.access.output.allow", "ORVA_FFMPEG_ACCESS_OUTPUT_ALLOW", {}, kNone, "List of allowed expression to match against the output addresses"},
      {NewStringList(&d.FFmpeg.Access.Output.Block, kNoItems, " "), "ffmpeg.access.output.block", "ORVA_FFMPEG_ACCESS_OUTPUT_BLOCK", {}, kNone, "List of blocked expression to match against the output addresses"},
      {NewInt(&d.FFmpeg.Log.MaxLines, 50), "ffmpeg.log.max_lines", "ORVA_FFMPEG_LOG_MAXLINES", {}, kNone, "Number of latest log lines to keep for each process"},
      {NewInt(&d.FFmpeg.Log.MaxHistory, 3), "ffmpeg.log.max_history", "ORVA_FFMPEG_LOG_MAXHISTORY", {}, kNone, "Number of latest logs to keep for each process"},
      {NewBool(&d.Playout.Enable, false), "playout.enable", "ORVA_PLAYOUT_ENABLE", {}, kNone, "Enable playout proxy where available"},
      {NewPort(&d.Playout.MinPort, 0), "playout.min_port", "ORVA_PLAYOUT_MINPORT", {}, kNone, "Min. playout server port"},
      {NewPort(&d.Playout.MaxPort, 0), "playout.max_port", "ORVA_PLAYOUT_MAXPORT", {}, kNone, "Max. playout server port"},
      {NewBool(&d.Debug.Profiling, false), "debug.profiling", "ORVA_DEBUG_PROFILING", {}, kNone, "Enable profiling endpoint on /profiling"},
      {NewInt(&d.Debug.ForceGC, 0), "debug.force_gc", "ORVA_DEBUG_FORCEGC", {}, kNone, "Number of seconds between forcing GC to return memory to the OS"},
      {NewBool(&d.Metrics.Enable, false), "metrics.enable", "ORVA_METRICS_ENABLE", {}, kNone, "Enable collecting historic metrics data"},
      {NewBool(&d.Metrics.EnablePrometheus, false), "metrics.enable_prometheus", "ORVA_METRICS_ENABLE_PROMETHEUS", {}, kNone, "Enable prometheus endpoint /metrics"},
      {NewInt64(&d.Metrics.Range, 300), "metrics.range_seconds", "ORVA_METRICS_RANGE_SECONDS", {}, kNone, "Seconds to keep history data"},
      {NewInt64(&d.Metrics.Interval, 2), "metrics.interval_seconds", "ORVA_METRICS_INTERVAL_SECONDS", {}, kNone, "Interval for collecting metrics"},
      {NewBool(&d.Sessions.Enable, true), "sessions.enable", "ORVA_SESSIONS_ENABLE", {}, kNone, "Enable collecting HLS session stats for /memfs"},
      {NewCIDRList(&d.Sessions.IPIgnoreList, kIgnoreLocal, ","), "sessions.ip_ignorelist", "ORVA_SESSIONS_IP_IGNORELIST", {}, kNone, "List of IP ranges in CIDR notation to ignore"},
      {NewInt(&d.Sessions.SessionTimeout, 30), "sessions.session_timeout_sec", "ORVA_SESSIONS_SESSION_TIMEOUT_SEC", {}, kNone, "Timeout for an idle session"},
      {NewBool(&d.Sessions.Persist, false), "sessions.persist", "ORVA_SESSIONS_PERSIST", {}, kNone, "Whether to persist session history. Will be stored as sessions.json in db.dir"},
      {NewInt(&d.Sessions.PersistInterval, 300), "sessions.persist_interval_sec", "ORVA_SESSIONS_PERSIST_INTERVAL_SEC", {}, kNone, "Interval in seconds in which to persist the current session history"},
      {NewUint64(&d.Sessions.MaxBitrate, 0), "sessions.max_bitrate_mbit", "ORVA_SESSIONS_MAXBITRATE_MBIT", {}, kNone, "Max. allowed outgoing bitrate in mbit/s, 0 for unlimited"},
      {NewUint64(&d.Sessions.MaxSessions, 0), "sessions.max_sessions", "ORVA_SESSIONS_MAXSESSIONS", {}, kNone, "Max. allowed number of simultaneous sessions, 0 for unlimited"},
      {NewBool(&d.Service.Enable, false), "service.enable", "ORVA_SERVICE_ENABLE", {}, kNone, "Enable connecting to the Veskander Service"},
      {NewString(&d.Service.Token, ""), "service.token", "ORVA_SERVICE_TOKEN", {}, kDisguise, "Veskander Service account token"},
      {NewURL(&d.Service.URL, kDefaultServiceURL), "service.url", "ORVA_SERVICE_URL", {}, kNone, "URL of the Veskander Service"},
      {NewStringList(&d.Router.BlockedPrefixes, kBlockedPrefixes, ","), "router.blocked_prefixes", "ORVA_ROUTER_BLOCKED_PREFIXES", {}, kNone, "List of path prefixes that can't be routed"},
      {NewStringMapString(&d.Router.Routes, std::nullopt), "router.routes", "ORVA_ROUTER_ROUTES", {}, kNone, "List of route mappings"},
      {NewDir(&d.Router.UIPath, ""), "router.ui_path", "ORVA_ROUTER_UI_PATH", {}, kNone, "Path to a directory holding UI files mounted as /ui"},
  };

  for (Row& row : rows) {
    vars.Register(std::move(row.value), row.name, row.env, std::move(row.alt_envs),
                  row.description, (row.flags & kRequired) != 0,
                  (row.flags & kDisguise) != 0);
  }
  return {};
}

}  // namespace orva::config
