// The registration table of the configuration: every setting of the file,
// in the order the registry lists them, with its value kind bound to its
// field, its default, environment names, flags and description. Layouts 2
// and 3 register the same table; the rows in which layout 2 differs (no
// "tls.email", one cache extension list instead of two) follow from its
// record's fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/data.h"
#include "config/value/value.h"
#include "config/vars/vars.h"
#include "errors/errors.h"

namespace orva::config::registration {

// Bits of Row::flags: Register tests each one with &, so a further flag must take an unused bit (4
// is the next) and needs its own test there.
enum Flags : unsigned { kNone = 0, kRequired = 1, kDisguise = 2 };

// One setting on its way into the registry. The table fills it by aggregate initialisation, so the
// order of these members is the order of the arguments in every add call; a member inserted in the
// middle shifts them all.
struct Row {
  // Bound to its field, with the default already stored, by the time the row exists. It points
  // into the record, which must therefore stay at its address for as long as the value is in use.
  value::ValuePtr value;
  // Points at a string literal, as env and description do, so the row owns none of this text. The
  // name is close to the JSON path but not always equal to it: "metrics.range_seconds" is written
  // to the file as "range_sec" inside "metrics".
  const char* name;
  const char* env;  // "" when the environment cannot set the variable
  // Further environment names for the same setting, besides env; {} for most rows.
  std::vector<std::string> alt_envs;
  // Plain unsigned and not Flags, because kRequired | kDisguise gives an unsigned, which does not
  // convert back to the enum by itself.
  unsigned flags;
  const char* description;
};

// The defaults that are drawn from the secure random source.
struct Generated {
  std::string id;
  std::string name;
  // 32 characters that may include punctuation such as #, & and $, so it needs quoting when pasted
  // into a shell command.
  std::string jwt_secret;
  // 18 characters, letters and digits only.
  std::string memory_password;
};

// Fails when the secure random source does: a configuration must never be
// made with values that are not random.
errors::Result<Generated> Generate();

// Registers the rows in their order.
void Register(vars::Variables& vars, std::vector<Row>& rows);

// An absent list (an optional without a value), not a present empty one; Present turns the one
// into the other in a cloned record. These five lists are built at run time in registration.cpp,
// so a configuration must not be created from the initialiser of a global in another source file:
// the lists might not exist yet.
extern const value::Strings kNoItems;
// The playlist files of HLS and DASH. A live stream keeps rewriting them, so a cached copy would
// soon be out of date.
extern const value::Strings kCacheBlock;
extern const value::Strings kIgnoreLocal;
extern const value::Strings kAllOrigins;
extern const value::Strings kBlockedPrefixes;

// Stores every default into the record `d` (through the value constructors)
// and returns the rows to register, in the registry's order.
template <class D>
std::vector<Row> Rows(D& d, int64_t version, const Generated& g) {
  using namespace value;  // the New* constructors make the table readable
  // Building the rows writes to the record at the same time, so this has to run before a file's
  // content is put into `d`; running it later would reset that content to the defaults.
  std::vector<Row> rows;
  // The number of rows for layout 3. Layout 2 yields 85, having no "tls.email" and one cache list
  // instead of two. It only saves reallocations, so a wrong number costs no correctness, but it
  // should follow when a row is added.
  rows.reserve(87);
  // The arguments are value, name, environment name, extra environment names, flags and
  // description. Name and environment name have the same type, so the compiler does not notice
  // when they are swapped.
  auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
  // The version comes from the caller, since one table serves two layouts; Config::init passes
  // kVersion, 3. With no environment name, the environment cannot change which layout the record
  // claims to be.
  add({NewInt64(&d.Version, version), "version", "", {}, kRequired, "Configuration file layout version"});
  // Now() is evaluated as the row is built, so each new configuration gets its own time. Clone
  // then copies the source's record over it, and the copy keeps the original creation time.
  add({NewTime(&d.CreatedAt, Now()), "created_at", "", {}, kNone, "Configuration file creation time"});
  // The generated id is only the default: ORVA_ID can set another one.
  add({NewString(&d.ID, g.id), "id", "ORVA_ID", {}, kRequired, "ID for this instance"});
  add({NewString(&d.Name, g.name), "name", "ORVA_NAME", {}, kNone, "A human readable name for this instance"});
  add({NewAddress(&d.Address, ":8080"), "address", "ORVA_ADDRESS", {}, kNone, "HTTP listening address"});
  add({NewBool(&d.CheckForUpdates, true), "update_check", "ORVA_UPDATE_CHECK", {}, kNone, "Check for updates and send anonymized data"});
  add({NewString(&d.Log.Level, "info"), "log.level", "ORVA_LOG_LEVEL", {}, kNone, "Loglevel: silent, error, warn, info, debug"});
  add({NewStringList(&d.Log.Topics, kNoItems, ","), "log.topics", "ORVA_LOG_TOPICS", {}, kNone, "Show only selected log topics"});
  // NewInt and NewInt64 both bind int64_t fields in this table; the choice selects the kind of
  // value, not the width of the field.
  add({NewInt(&d.Log.MaxLines, 1000), "log.max_lines", "ORVA_LOG_MAXLINES", {}, kNone, "Number of latest log lines to keep in memory"});
  // A relative default, so the directory it means depends on the working directory of the process;
  // the same goes for "./data" and "./mime.types" below.
  add({NewMustDir(&d.DB.Dir, "./config"), "db.dir", "ORVA_DB_DIR", {}, kNone, "Directory for holding the operational data"});
  add({NewStringList(&d.Host.Name, kNoItems, ","), "host.name", "ORVA_HOST_NAME", {}, kNone, "Comma separated list of public host/domain names or IPs"});
  add({NewBool(&d.Host.Auto, true), "host.auto", "ORVA_HOST_AUTO", {}, kNone, "Enable detection of public IP addresses"});
  add({NewBool(&d.API.ReadOnly, false), "api.read_only", "ORVA_API_READ_ONLY", {}, kNone, "Allow only ready only access to the API"});
  // The four access lists start absent. HTTP and HTTPS have separate pairs, so a restriction meant
  // for both has to be set in both.
  add({NewCIDRList(&d.API.Access.HTTP.Allow, kNoItems, ","), "api.access.http.allow", "ORVA_API_ACCESS_HTTP_ALLOW", {}, kNone, "List of IPs in CIDR notation (HTTP traffic)"});
  add({NewCIDRList(&d.API.Access.HTTP.Block, kNoItems, ","), "api.access.http.block", "ORVA_API_ACCESS_HTTP_BLOCK", {}, kNone, "List of IPs in CIDR notation (HTTP traffic)"});
  add({NewCIDRList(&d.API.Access.HTTPS.Allow, kNoItems, ","), "api.access.https.allow", "ORVA_API_ACCESS_HTTPS_ALLOW", {}, kNone, "List of IPs in CIDR notation (HTTPS traffic)"});
  add({NewCIDRList(&d.API.Access.HTTPS.Block, kNoItems, ","), "api.access.https.block", "ORVA_API_ACCESS_HTTPS_BLOCK", {}, kNone, "List of IPs in CIDR notation (HTTPS traffic)"});
  add({NewBool(&d.API.Auth.Enable, false), "api.auth.enable", "ORVA_API_AUTH_ENABLE", {}, kNone, "Enable authentication for all clients"});
  add({NewBool(&d.API.Auth.DisableLocalhost, false), "api.auth.disable_localhost", "ORVA_API_AUTH_DISABLE_LOCALHOST", {}, kNone, "Disable authentication for clients from localhost"});
  add({NewString(&d.API.Auth.Username, ""), "api.auth.username", "ORVA_API_AUTH_USERNAME", {"VK_USERNAME"}, kNone, "Username"});
  // Passwords, tokens, secrets and the SRT passphrase carry kDisguise, while user names do not.
  // Nothing derives the flag from the name, so a new row with a credential has to set it here.
  add({NewString(&d.API.Auth.Password, ""), "api.auth.password", "ORVA_API_AUTH_PASSWORD", {"VK_PASSWORD"}, kDisguise, "Password"});
  // Drawn anew for every new configuration. A clone first gets a secret of its own as well, which
  // the copied record then replaces by the source's.
  add({NewString(&d.API.Auth.JWT.Secret, g.jwt_secret), "api.auth.jwt.secret", "ORVA_API_AUTH_JWT_SECRET", {}, kDisguise, "JWT secret, leave empty for generating a random value"});
  add({NewBool(&d.API.Auth.Auth0.Enable, false), "api.auth.auth0.enable", "ORVA_API_AUTH_AUTH0_ENABLE", {}, kNone, "Enable Auth0"});
  // Absent is spelled out as std::nullopt because kNoItems is a list of strings and this field is
  // a list of tenants.
  add({NewTenantList(&d.API.Auth.Auth0.Tenants, std::nullopt, ","), "api.auth.auth0.tenants", "ORVA_API_AUTH_AUTH0_TENANTS", {}, kNone, "List of Auth0 tenants"});
  add({NewAddress(&d.TLS.Address, ":8181"), "tls.address", "ORVA_TLS_ADDRESS", {}, kNone, "HTTPS listening address"});
  add({NewBool(&d.TLS.Enable, false), "tls.enable", "ORVA_TLS_ENABLE", {}, kNone, "Enable HTTPS"});
  add({NewBool(&d.TLS.Auto, false), "tls.auto", "ORVA_TLS_AUTO", {}, kNone, "Enable Let's Encrypt certificate"});
  // The test looks at the field, not at `version`: a record without TLS.Email drops this branch at
  // compile time. That works only because the type of `d` is a template parameter; in an ordinary
  // function the missing member would be an error.
  if constexpr (requires { d.TLS.Email; }) {
    add({NewEmail(&d.TLS.Email, kDefaultTLSEmail), "tls.email", "ORVA_TLS_EMAIL", {}, kNone, "Email for Let's Encrypt registration"});
  }
  add({NewFile(&d.TLS.CertFile, ""), "tls.cert_file", "ORVA_TLS_CERTFILE", {}, kNone, "Path to certificate file in PEM format"});
  add({NewFile(&d.TLS.KeyFile, ""), "tls.key_file", "ORVA_TLS_KEYFILE", {}, kNone, "Path to key file in PEM format"});
  // Registered before the disk rows although MimeTypes is the last member of the storage group:
  // the registry's order is independent of the order of keys in the file.
  add({NewFile(&d.Storage.MimeTypes, "./mime.types"), "storage.mimetypes_file", "ORVA_STORAGE_MIMETYPES_FILE", {"ORVA_MIMETYPES_FILE"}, kNone, "Path to file with mime-types"});
  add({NewMustDir(&d.Storage.Disk.Dir, "./data"), "storage.disk.dir", "ORVA_STORAGE_DISK_DIR", {}, kNone, "Directory on disk, exposed on /"});
  add({NewInt64(&d.Storage.Disk.Size, 0), "storage.disk.max_size_mbytes", "ORVA_STORAGE_DISK_MAXSIZEMBYTES", {}, kNone, "Max. allowed megabytes for storage.disk.dir, 0 for unlimited"});
  add({NewBool(&d.Storage.Disk.Cache.Enable, true), "storage.disk.cache.enable", "ORVA_STORAGE_DISK_CACHE_ENABLE", {}, kNone, "Enable cache for /"});
  // The cache sizes are uint64_t fields, unlike the disk size above, and so take NewUint64; the
  // constructor has to fit the type of the field it is given.
  add({NewUint64(&d.Storage.Disk.Cache.Size, 0), "storage.disk.cache.max_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXSIZEMBYTES", {}, kNone, "Max. allowed cache size, 0 for unlimited"});
  add({NewInt64(&d.Storage.Disk.Cache.TTL, 300), "storage.disk.cache.ttl_seconds", "ORVA_STORAGE_DISK_CACHE_TTLSECONDS", {}, kNone, "Seconds to keep files in cache"});
  // With the defaults, files of up to 1 megabyte are kept for 300 seconds, five minutes.
  add({NewUint64(&d.Storage.Disk.Cache.FileSize, 1), "storage.disk.cache.max_file_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXFILESIZEMBYTES", {}, kNone, "Max. file size to put in cache"});
  // Layout 3 stores an AllowBlock here, which has a member Allow; layout 2 stores a plain string
  // list, which has none and takes the other branch.
  if constexpr (requires { d.Storage.Disk.Cache.Types.Allow; }) {
    // The name says "type" where the JSON key is "types". Both environment names also serve the
    // single list of layout 2, so an environment that sets the extensions to cache works with
    // either layout. The separator is a space, not the comma of most lists.
    add({NewStringList(&d.Storage.Disk.Cache.Types.Allow, kNoItems, " "), "storage.disk.cache.type.allow", "ORVA_STORAGE_DISK_CACHE_TYPES_ALLOW", {"ORVA_STORAGE_DISK_CACHE_TYPES"}, kNone, "File extensions to cache, empty for all"});
    // Together with the empty allow list this means: cache every extension except .m3u8 and .mpd.
    add({NewStringList(&d.Storage.Disk.Cache.Types.Block, kCacheBlock, " "), "storage.disk.cache.type.block", "ORVA_STORAGE_DISK_CACHE_TYPES_BLOCK", {}, kNone, "File extensions not to cache, empty for none"});
  } else {
    // Layout 2 has one extension list where layout 3 has two.
    add({NewStringList(&d.Storage.Disk.Cache.Types, kNoItems, " "), "storage.disk.cache.types", "ORVA_STORAGE_DISK_CACHE_TYPES_ALLOW", {"ORVA_STORAGE_DISK_CACHE_TYPES"}, kNone, "File extensions to cache, empty for all"});
  }
  // On by default, unlike "api.auth.enable": with the user name "admin" and the generated password
  // below, a new configuration asks for credentials before it accepts writes to /memfs.
  add({NewBool(&d.Storage.Memory.Auth.Enable, true), "storage.memory.auth.enable", "ORVA_STORAGE_MEMORY_AUTH_ENABLE", {}, kNone, "Enable basic auth for PUT,POST, and DELETE on /memfs"});
  add({NewString(&d.Storage.Memory.Auth.Username, "admin"), "storage.memory.auth.username", "ORVA_STORAGE_MEMORY_AUTH_USERNAME", {}, kNone, "Username for Basic-Auth of /memfs"});
  add({NewString(&d.Storage.Memory.Auth.Password, g.memory_password), "storage.memory.auth.password", "ORVA_STORAGE_MEMORY_AUTH_PASSWORD", {}, kDisguise, "Password for Basic-Auth of /memfs"});
  add({NewInt64(&d.Storage.Memory.Size, 0), "storage.memory.max_size_mbytes", "ORVA_STORAGE_MEMORY_MAXSIZEMBYTES", {}, kNone, "Max. allowed megabytes for /memfs, 0 for unlimited"});
  add({NewBool(&d.Storage.Memory.Purge, false), "storage.memory.purge", "ORVA_STORAGE_MEMORY_PURGE", {}, kNone, "Automatically remove the oldest files if /memfs is full"});
  // The single entry "*" stands for every origin; to restrict access it has to be replaced, not
  // added to.
  add({NewCORSOrigins(&d.Storage.CORS.Origins, kAllOrigins, ","), "storage.cors.origins", "ORVA_STORAGE_CORS_ORIGINS", {}, kNone, "Allowed CORS origins for /memfs and /data"});
  add({NewBool(&d.RTMP.Enable, false), "rtmp.enable", "ORVA_RTMP_ENABLE", {}, kNone, "Enable RTMP server"});
  add({NewBool(&d.RTMP.EnableTLS, false), "rtmp.enable_tls", "ORVA_RTMP_ENABLE_TLS", {}, kNone, "Enable RTMPS server instead of RTMP"});
  add({NewAddress(&d.RTMP.Address, ":1935"), "rtmp.address", "ORVA_RTMP_ADDRESS", {}, kNone, "RTMP server listen address"});
  // TLS has an address of its own, on port 1936 by default, so switching "rtmp.enable_tls" leaves
  // the plain address setting untouched.
  add({NewAddress(&d.RTMP.AddressTLS, ":1936"), "rtmp.address_tls", "ORVA_RTMP_ADDRESS_TLS", {}, kNone, "RTMPS server listen address"});
  add({NewAbsolutePath(&d.RTMP.App, "/"), "rtmp.app", "ORVA_RTMP_APP", {}, kNone, "RTMP app for publishing"});
  add({NewString(&d.RTMP.Token, ""), "rtmp.token", "ORVA_RTMP_TOKEN", {}, kDisguise, "RTMP token for publishing and playing"});
  add({NewBool(&d.SRT.Enable, false), "srt.enable", "ORVA_SRT_ENABLE", {}, kNone, "Enable SRT server"});
  add({NewAddress(&d.SRT.Address, ":6000"), "srt.address", "ORVA_SRT_ADDRESS", {}, kNone, "SRT server listen address"});
  add({NewString(&d.SRT.Passphrase, ""), "srt.passphrase", "ORVA_SRT_PASSPHRASE", {}, kDisguise, "SRT encryption passphrase"});
  add({NewString(&d.SRT.Token, ""), "srt.token", "ORVA_SRT_TOKEN", {}, kDisguise, "SRT token for publishing and playing"});
  add({NewBool(&d.SRT.Log.Enable, false), "srt.log.enable", "ORVA_SRT_LOG_ENABLE", {}, kNone, "Enable SRT server logging"});
  add({NewStringList(&d.SRT.Log.Topics, kNoItems, ","), "srt.log.topics", "ORVA_SRT_LOG_TOPICS", {}, kNone, "List of topics to log"});
  // One of three required rows, with "version" and "id". The default is a bare program name, not a
  // path.
  add({NewExec(&d.FFmpeg.Binary, "ffmpeg"), "ffmpeg.binary", "ORVA_FFMPEG_BINARY", {}, kRequired, "Path to ffmpeg binary"});
  add({NewInt64(&d.FFmpeg.MaxProcesses, 0), "ffmpeg.max_processes", "ORVA_FFMPEG_MAXPROCESSES", {}, kNone, "Max. allowed simultaneously running ffmpeg instances, 0 for unlimited"});
  // The four ffmpeg lists are separated by spaces, so an expression may contain a comma, as in
  // a{2,3}, but no space.
  add({NewStringList(&d.FFmpeg.Access.Input.Allow, kNoItems, " "), "ffmpeg.access.input.allow", "ORVA_FFMPEG_ACCESS_INPUT_ALLOW", {}, kNone, "List of allowed expression to match against the input addresses"});
  add({NewStringList(&d.FFmpeg.Access.Input.Block, kNoItems, " "), "ffmpeg.access.input.block", "ORVA_FFMPEG_ACCESS_INPUT_BLOCK", {}, kNone, "List of blocked expression to match against the input addresses"});
  add({NewStringList(&d.FFmpeg.Access.Output.Allow, kNoItems, " "), "ffmpeg.access.output.allow", "ORVA_FFMPEG_ACCESS_OUTPUT_ALLOW", {}, kNone, "List of allowed expression to match against the output addresses"});
  add({NewStringList(&d.FFmpeg.Access.Output.Block, kNoItems, " "), "ffmpeg.access.output.block", "ORVA_FFMPEG_ACCESS_OUTPUT_BLOCK", {}, kNone, "List of blocked expression to match against the output addresses"});
  add({NewInt(&d.FFmpeg.Log.MaxLines, 50), "ffmpeg.log.max_lines", "ORVA_FFMPEG_LOG_MAXLINES", {}, kNone, "Number of latest log lines to keep for each process"});
  add({NewInt(&d.FFmpeg.Log.MaxHistory, 3), "ffmpeg.log.max_history", "ORVA_FFMPEG_LOG_MAXHISTORY", {}, kNone, "Number of latest logs to keep for each process"});
  add({NewBool(&d.Playout.Enable, false), "playout.enable", "ORVA_PLAYOUT_ENABLE", {}, kNone, "Enable playout proxy where available"});
  // Both ports start at 0. They are separate rows, so nothing in this table relates the lower
  // bound to the upper one.
  add({NewPort(&d.Playout.MinPort, 0), "playout.min_port", "ORVA_PLAYOUT_MINPORT", {}, kNone, "Min. playout server port"});
  add({NewPort(&d.Playout.MaxPort, 0), "playout.max_port", "ORVA_PLAYOUT_MAXPORT", {}, kNone, "Max. playout server port"});
  add({NewBool(&d.Debug.Profiling, false), "debug.profiling", "ORVA_DEBUG_PROFILING", {}, kNone, "Enable profiling endpoint on /profiling"});
  add({NewInt(&d.Debug.ForceGC, 0), "debug.force_gc", "ORVA_DEBUG_FORCEGC", {}, kNone, "Number of seconds between forcing GC to return memory to the OS"});
  add({NewBool(&d.Metrics.Enable, false), "metrics.enable", "ORVA_METRICS_ENABLE", {}, kNone, "Enable collecting historic metrics data"});
  add({NewBool(&d.Metrics.EnablePrometheus, false), "metrics.enable_prometheus", "ORVA_METRICS_ENABLE_PROMETHEUS", {}, kNone, "Enable prometheus endpoint /metrics"});
  // Name and JSON key differ here and in the next row: "range_seconds" is "range_sec" in the file,
  // "interval_seconds" is "interval_sec". The defaults, 300 seconds at one sample every 2, come to
  // about 150 samples.
  add({NewInt64(&d.Metrics.Range, 300), "metrics.range_seconds", "ORVA_METRICS_RANGE_SECONDS", {}, kNone, "Seconds to keep history data"});
  add({NewInt64(&d.Metrics.Interval, 2), "metrics.interval_seconds", "ORVA_METRICS_INTERVAL_SECONDS", {}, kNone, "Interval for collecting metrics"});
  add({NewBool(&d.Sessions.Enable, true), "sessions.enable", "ORVA_SESSIONS_ENABLE", {}, kNone, "Enable collecting HLS session stats for /memfs"});
  // Viewers on the machine itself are left out of the session statistics by default.
  add({NewCIDRList(&d.Sessions.IPIgnoreList, kIgnoreLocal, ","), "sessions.ip_ignorelist", "ORVA_SESSIONS_IP_IGNORELIST", {}, kNone, "List of IP ranges in CIDR notation to ignore"});
  add({NewInt(&d.Sessions.SessionTimeout, 30), "sessions.session_timeout_sec", "ORVA_SESSIONS_SESSION_TIMEOUT_SEC", {}, kNone, "Timeout for an idle session"});
  add({NewBool(&d.Sessions.Persist, false), "sessions.persist", "ORVA_SESSIONS_PERSIST", {}, kNone, "Whether to persist session history. Will be stored as sessions.json in db.dir"});
  add({NewInt(&d.Sessions.PersistInterval, 300), "sessions.persist_interval_sec", "ORVA_SESSIONS_PERSIST_INTERVAL_SEC", {}, kNone, "Interval in seconds in which to persist the current session history"});
  // Counted in megabits, while the storage limits are in megabytes: 80 here is 10 megabytes per
  // second.
  add({NewUint64(&d.Sessions.MaxBitrate, 0), "sessions.max_bitrate_mbit", "ORVA_SESSIONS_MAXBITRATE_MBIT", {}, kNone, "Max. allowed outgoing bitrate in mbit/s, 0 for unlimited"});
  add({NewUint64(&d.Sessions.MaxSessions, 0), "sessions.max_sessions", "ORVA_SESSIONS_MAXSESSIONS", {}, kNone, "Max. allowed number of simultaneous sessions, 0 for unlimited"});
  add({NewBool(&d.Service.Enable, false), "service.enable", "ORVA_SERVICE_ENABLE", {}, kNone, "Enable connecting to the Veskander Service"});
  add({NewString(&d.Service.Token, ""), "service.token", "ORVA_SERVICE_TOKEN", {}, kDisguise, "Veskander Service account token"});
  add({NewURL(&d.Service.URL, kDefaultServiceURL), "service.url", "ORVA_SERVICE_URL", {}, kNone, "URL of the Veskander Service"});
  add({NewStringList(&d.Router.BlockedPrefixes, kBlockedPrefixes, ","), "router.blocked_prefixes", "ORVA_ROUTER_BLOCKED_PREFIXES", {}, kNone, "List of path prefixes that can't be routed"});
  // A map, so there is no separator argument, and absent is std::nullopt as for the tenants.
  add({NewStringMapString(&d.Router.Routes, std::nullopt), "router.routes", "ORVA_ROUTER_ROUTES", {}, kNone, "List of route mappings"});
  add({NewDir(&d.Router.UIPath, ""), "router.ui_path", "ORVA_ROUTER_UI_PATH", {}, kNone, "Path to a directory holding UI files mounted as /ui"});
  return rows;
}

// Creating a configuration of layout 2 or 3: generates the random defaults,
// stores every default into `d` and registers its variables in `vars`.
template <class D>
errors::Status Fill(vars::Variables& vars, D& d, int64_t version) {
  // Generated first, because a failure returns here, before the record or the registry has been
  // touched.
  const Generated generated = ORVA_TRY(Generate());
  // Not const, because Register moves the values out of the rows.
  auto rows = Rows(d, version, generated);
  // Adds to whatever `vars` already holds, so Fill is meant for a fresh registry; a second call
  // would register every name again.
  Register(vars, rows);
  return {};
}

}  // namespace orva::config::registration
