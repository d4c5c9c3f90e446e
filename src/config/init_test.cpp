/*
 * Checks what New registers and fills in, and how Merge then applies the environment. An expected
 * table holds the variables in registration order, and PublicForms obtains the actual ones by
 * running Validate and collecting its info messages. Further tests look at the record itself, at
 * generated values by comparing two configurations, and at required variables by blanking the
 * record. The Merge tests set environment variables first, then create a configuration, merge, and
 * read both the record and the collected messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "testing/support/env.h"

namespace orva::config {
namespace {

namespace support = orva::testing::support;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Creates a configuration and moves the pointer out of the result. The error text is streamed into
// the EXPECT, so it is evaluated only when the check fails.
ConfigPtr MustNew() {
  auto c = New();
  EXPECT_TRUE(c) << c.error().Message();
  return std::move(*c);
}

// The public form of every variable, as the "info" messages of Validate
// carry it, in registration order.
std::vector<vars::Variable> PublicForms(Config& c) {
  // Messages recorded earlier, for example by Merge, are dropped first so that the list holds one
  // round of Validate only. The second reset leaves the log empty for the caller.
  c.vars.ResetLogs();
  c.vars.Validate();
  std::vector<vars::Variable> out;
  c.Messages([&](vars::Level level, std::string_view, const vars::Variable& v) {
    // Validate also reports problems at other levels, and those would repeat a variable and shift
    // the positions that the table test relies on.
    if (level == vars::Level::kInfo) out.push_back(v);
  });
  c.vars.ResetLogs();
  return out;
}

// A null pointer and not an empty string, because "" is itself a real default, as for
// api.auth.username.
constexpr const char* kGenerated = nullptr;

// The layout-3 settings in registration order: name, primary environment
// name and the default text (nullptr for generated defaults, "***" for
// secrets).
struct Row {
  // The dotted name, which is also the key passed to DefaultText.
  const char* name;
  // Empty for version and created_at, which are registered without an environment name.
  const char* env;
  // The text as the public form shows it: an empty list reads "(empty)" and an empty string stays
  // "".
  const char* def;
};
const Row kTable[] = {
    {"version", "", "3"},
    {"created_at", "", kGenerated},
    {"id", "ORVA_ID", kGenerated},
    {"name", "ORVA_NAME", kGenerated},
    {"address", "ORVA_ADDRESS", ":8080"},
    {"update_check", "ORVA_UPDATE_CHECK", "true"},
    {"log.level", "ORVA_LOG_LEVEL", "info"},
    {"log.topics", "ORVA_LOG_TOPICS", "(empty)"},
    {"log.max_lines", "ORVA_LOG_MAXLINES", "1000"},
    {"db.dir", "ORVA_DB_DIR", "./config"},
    {"host.name", "ORVA_HOST_NAME", "(empty)"},
    {"host.auto", "ORVA_HOST_AUTO", "true"},
    {"api.read_only", "ORVA_API_READ_ONLY", "false"},
    {"api.access.http.allow", "ORVA_API_ACCESS_HTTP_ALLOW", "(empty)"},
    {"api.access.http.block", "ORVA_API_ACCESS_HTTP_BLOCK", "(empty)"},
    {"api.access.https.allow", "ORVA_API_ACCESS_HTTPS_ALLOW", "(empty)"},
    {"api.access.https.block", "ORVA_API_ACCESS_HTTPS_BLOCK", "(empty)"},
    {"api.auth.enable", "ORVA_API_AUTH_ENABLE", "false"},
    {"api.auth.disable_localhost", "ORVA_API_AUTH_DISABLE_LOCALHOST", "false"},
    {"api.auth.username", "ORVA_API_AUTH_USERNAME", ""},
    {"api.auth.password", "ORVA_API_AUTH_PASSWORD", "***"},
    {"api.auth.jwt.secret", "ORVA_API_AUTH_JWT_SECRET", "***"},
    {"api.auth.auth0.enable", "ORVA_API_AUTH_AUTH0_ENABLE", "false"},
    {"api.auth.auth0.tenants", "ORVA_API_AUTH_AUTH0_TENANTS", "(empty)"},
    {"tls.address", "ORVA_TLS_ADDRESS", ":8181"},
    {"tls.enable", "ORVA_TLS_ENABLE", "false"},
    {"tls.auto", "ORVA_TLS_AUTO", "false"},
    {"tls.email", "ORVA_TLS_EMAIL", "cert-admin@orva.invalid"},
    {"tls.cert_file", "ORVA_TLS_CERTFILE", ""},
    {"tls.key_file", "ORVA_TLS_KEYFILE", ""},
    {"storage.mimetypes_file", "ORVA_STORAGE_MIMETYPES_FILE", "./mime.types"},
    {"storage.disk.dir", "ORVA_STORAGE_DISK_DIR", "./data"},
    {"storage.disk.max_size_mbytes", "ORVA_STORAGE_DISK_MAXSIZEMBYTES", "0"},
    {"storage.disk.cache.enable", "ORVA_STORAGE_DISK_CACHE_ENABLE", "true"},
    {"storage.disk.cache.max_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXSIZEMBYTES", "0"},
    {"storage.disk.cache.ttl_seconds", "ORVA_STORAGE_DISK_CACHE_TTLSECONDS", "300"},
    {"storage.disk.cache.max_file_size_mbytes", "ORVA_STORAGE_DISK_CACHE_MAXFILESIZEMBYTES", "1"},
    {"storage.disk.cache.type.allow", "ORVA_STORAGE_DISK_CACHE_TYPES_ALLOW", "(empty)"},
    {"storage.disk.cache.type.block", "ORVA_STORAGE_DISK_CACHE_TYPES_BLOCK", ".m3u8 .mpd"},
    {"storage.memory.auth.enable", "ORVA_STORAGE_MEMORY_AUTH_ENABLE", "true"},
    {"storage.memory.auth.username", "ORVA_STORAGE_MEMORY_AUTH_USERNAME", "admin"},
    {"storage.memory.auth.password", "ORVA_STORAGE_MEMORY_AUTH_PASSWORD", "***"},
    {"storage.memory.max_size_mbytes", "ORVA_STORAGE_MEMORY_MAXSIZEMBYTES", "0"},
    {"storage.memory.purge", "ORVA_STORAGE_MEMORY_PURGE", "false"},
    {"storage.cors.origins", "ORVA_STORAGE_CORS_ORIGINS", "*"},
    {"rtmp.enable", "ORVA_RTMP_ENABLE", "false"},
    {"rtmp.enable_tls", "ORVA_RTMP_ENABLE_TLS", "false"},
    {"rtmp.address", "ORVA_RTMP_ADDRESS", ":1935"},
    {"rtmp.address_tls", "ORVA_RTMP_ADDRESS_TLS", ":1936"},
    {"rtmp.app", "ORVA_RTMP_APP", "/"},
    {"rtmp.token", "ORVA_RTMP_TOKEN", "***"},
    {"srt.enable", "ORVA_SRT_ENABLE", "false"},
    {"srt.address", "ORVA_SRT_ADDRESS", ":6000"},
    {"srt.passphrase", "ORVA_SRT_PASSPHRASE", "***"},
    {"srt.token", "ORVA_SRT_TOKEN", "***"},
    {"srt.log.enable", "ORVA_SRT_LOG_ENABLE", "false"},
    {"srt.log.topics", "ORVA_SRT_LOG_TOPICS", "(empty)"},
    {"ffmpeg.binary", "ORVA_FFMPEG_BINARY", "ffmpeg"},
    {"ffmpeg.max_processes", "ORVA_FFMPEG_MAXPROCESSES", "0"},
    {"ffmpeg.access.input.allow", "ORVA_FFMPEG_ACCESS_INPUT_ALLOW", "(empty)"},
    {"ffmpeg.access.input.block", "ORVA_FFMPEG_ACCESS_INPUT_BLOCK", "(empty)"},
    {"ffmpeg.access.output.allow", "ORVA_FFMPEG_ACCESS_OUTPUT_ALLOW", "(empty)"},
    {"ffmpeg.access.output.block", "ORVA_FFMPEG_ACCESS_OUTPUT_BLOCK", "(empty)"},
    {"ffmpeg.log.max_lines", "ORVA_FFMPEG_LOG_MAXLINES", "50"},
    {"ffmpeg.log.max_history", "ORVA_FFMPEG_LOG_MAXHISTORY", "3"},
    {"playout.enable", "ORVA_PLAYOUT_ENABLE", "false"},
    {"playout.min_port", "ORVA_PLAYOUT_MINPORT", "0"},
    {"playout.max_port", "ORVA_PLAYOUT_MAXPORT", "0"},
    {"debug.profiling", "ORVA_DEBUG_PROFILING", "false"},
    {"debug.force_gc", "ORVA_DEBUG_FORCEGC", "0"},
    {"metrics.enable", "ORVA_METRICS_ENABLE", "false"},
    {"metrics.enable_prometheus", "ORVA_METRICS_ENABLE_PROMETHEUS", "false"},
    {"metrics.range_seconds", "ORVA_METRICS_RANGE_SECONDS", "300"},
    {"metrics.interval_seconds", "ORVA_METRICS_INTERVAL_SECONDS", "2"},
    {"sessions.enable", "ORVA_SESSIONS_ENABLE", "true"},
    {"sessions.ip_ignorelist", "ORVA_SESSIONS_IP_IGNORELIST", "127.0.0.1/32,::1/128"},
    {"sessions.session_timeout_sec", "ORVA_SESSIONS_SESSION_TIMEOUT_SEC", "30"},
    {"sessions.persist", "ORVA_SESSIONS_PERSIST", "false"},
    {"sessions.persist_interval_sec", "ORVA_SESSIONS_PERSIST_INTERVAL_SEC", "300"},
    {"sessions.max_bitrate_mbit", "ORVA_SESSIONS_MAXBITRATE_MBIT", "0"},
    {"sessions.max_sessions", "ORVA_SESSIONS_MAXSESSIONS", "0"},
    {"service.enable", "ORVA_SERVICE_ENABLE", "false"},
    {"service.token", "ORVA_SERVICE_TOKEN", "***"},
    {"service.url", "ORVA_SERVICE_URL", "https://service.orva.invalid/"},
    {"router.blocked_prefixes", "ORVA_ROUTER_BLOCKED_PREFIXES", "/api"},
    {"router.routes", "ORVA_ROUTER_ROUTES", "(empty)"},
    {"router.ui_path", "ORVA_ROUTER_UI_PATH", ""},
};

TEST(New, RegistersTheLayoutInOrderWithDefaults) {
  ConfigPtr c = MustNew();
  const std::vector<vars::Variable> forms = PublicForms(*c);
  // This has to be an ASSERT, since the loop below indexes kTable with the positions of forms.
  ASSERT_EQ(forms.size(), std::size(kTable));
  // The literal count catches a variable that is dropped from the registration and from the table
  // together. It must be raised along with the table.
  ASSERT_EQ(c->vars.Names().size(), 87u);
  for (size_t i = 0; i < forms.size(); ++i) {
    const Row& row = kTable[i];
    EXPECT_EQ(forms[i].Name, row.name) << "row " << i + 1;
    EXPECT_EQ(forms[i].EnvName, row.env) << row.name;
    EXPECT_FALSE(forms[i].Description.empty()) << row.name;
    // Nothing has called Merge yet, so no value may be marked as coming from the environment.
    EXPECT_FALSE(forms[i].Merged) << row.name;
    // This compares pointers, which is enough to tell the null marker from text. The test for
    // "***" further down needs a string_view, because comparing two char pointers would compare
    // addresses.
    if (row.def != kGenerated) {
      EXPECT_EQ(forms[i].Value, row.def) << row.name;
      // Secrets' registered defaults are their real text forms.
      if (std::string_view(row.def) != "***") {
        EXPECT_EQ(*c->vars.DefaultText(row.name), row.def) << row.name;
      }
    }
  }
  // DefaultText returns the unmasked default, here an empty password, although the public form
  // shows "***" for it.
  EXPECT_EQ(*c->vars.DefaultText("api.auth.password"), "");
  // Positions count from 0, so 37 is storage.disk.cache.type.allow and 83 is service.url. A row
  // inserted before either one moves these indexes.
  EXPECT_EQ(forms[37].Description, "File extensions to cache, empty for all");
  EXPECT_EQ(forms[83].Description, "URL of the Veskander Service");
}

TEST(New, ConstantDefaultsPassTheirOwnChecks) {
  ConfigPtr c = MustNew();
  c->vars.Validate();
  // Only the defaults that name files and programs depend on the machine.
  std::vector<std::string> failing;
  // Error names are collected first and judged afterwards. Any subset of the four
  // machine-dependent names passes, including none, so the test does not depend on which files or
  // programs exist where it runs.
  c->Messages([&](vars::Level level, std::string_view, const vars::Variable& v) {
    if (level == vars::Level::kError) failing.push_back(v.Name);
  });
  for (const std::string& name : failing) {
    EXPECT_TRUE(name == "db.dir" || name == "storage.mimetypes_file" ||
                name == "storage.disk.dir" || name == "ffmpeg.binary")
        << name;
  }
}

TEST(New, RecordHoldsTheDefaults) {
  ConfigPtr c = MustNew();
  const Data& d = c->data;
  EXPECT_EQ(d.Version, 3);
  // A new configuration has been neither loaded nor updated, so of the three times only the
  // creation time is set.
  EXPECT_TRUE(d.LoadedAt.IsZero());
  EXPECT_TRUE(d.UpdatedAt.IsZero());
  EXPECT_FALSE(d.CreatedAt.IsZero());
  EXPECT_EQ(d.RTMP.App, "/");
  // The default text ".m3u8 .mpd" must arrive in the record as two elements, not as one string.
  EXPECT_THAT(*d.Storage.Disk.Cache.Types.Block, ElementsAre(".m3u8", ".mpd"));
  EXPECT_THAT(*d.Sessions.IPIgnoreList, ElementsAre("127.0.0.1/32", "::1/128"));
  EXPECT_THAT(*d.Storage.CORS.Origins, ElementsAre("*"));
  // No list or map is absent.
  for (const Strings* list :
       {&d.Log.Topics, &d.Host.Name, &d.API.Access.HTTP.Allow, &d.API.Access.HTTP.Block,
        &d.API.Access.HTTPS.Allow, &d.API.Access.HTTPS.Block,
        &d.Storage.Disk.Cache.Types.Allow, &d.SRT.Log.Topics,
        &d.FFmpeg.Access.Input.Allow, &d.FFmpeg.Access.Input.Block,
        &d.FFmpeg.Access.Output.Allow, &d.FFmpeg.Access.Output.Block,
        &d.Router.BlockedPrefixes}) {
    // Presence matters beyond this test: an absent list is written to the file as null, an empty
    // one as []. The lists not named in the loop are the ones whose contents are checked above.
    EXPECT_TRUE(list->has_value());
  }
  // Tenants and routes are not of type Strings, so they cannot join the loop.
  EXPECT_TRUE(d.API.Auth.Auth0.Tenants.has_value());
  ASSERT_TRUE(d.Router.Routes.has_value());
  EXPECT_TRUE(d.Router.Routes->empty());
}

TEST(New, GeneratedDefaultsDifferAndHaveTheirShapes) {
  ConfigPtr a = MustNew();
  ConfigPtr b = MustNew();
  // Two configurations made one after the other must not share an identity or a secret, which a
  // constant or a repeated seed would cause.
  EXPECT_NE(a->data.ID, b->data.ID);
  EXPECT_NE(a->data.API.Auth.JWT.Secret, b->data.API.Auth.JWT.Secret);
  EXPECT_NE(a->data.Storage.Memory.Auth.Password, b->data.Storage.Memory.Auth.Password);
  // Names come from 100 x 100 words and 10^4 digits: a clash is ~1e-8.
  EXPECT_NE(a->data.Name, b->data.Name);

  for (const Config* c : {a.get(), b.get()}) {
    // This is the shape of a random UUID: the third group starts with the version digit 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_THAT(c->data.ID, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                         "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_THAT(c->data.Name, MatchesRegex("[a-z]+-[a-z]+-[0-9]{4}"));
    const std::string& jwt = c->data.API.Auth.JWT.Secret;
    EXPECT_EQ(jwt.size(), 32u);
    // The secret is checked against a character list rather than a pattern, because the set
    // contains brackets, a dash and other characters with a meaning in regular expressions.
    EXPECT_EQ(jwt.find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
                  "#@+*%&/<>[]()=?!$.,:;-_"),
              std::string::npos);
    const std::string& password = c->data.Storage.Memory.Auth.Password;
    EXPECT_EQ(password.size(), 18u);
    EXPECT_THAT(password, MatchesRegex("[a-zA-Z0-9]{18}"));
  }
  // Constant defaults agree.
  Data x = a->data, y = b->data;
  // The loop works on copies and blanks the five generated fields: creation time, ID, name, JWT
  // secret and memory storage password. Everything left must be equal, so a further generated
  // default has to be blanked here too.
  for (Data* d : {&x, &y}) {
    d->CreatedAt = {};
    d->ID = d->Name = d->API.Auth.JWT.Secret = d->Storage.Memory.Auth.Password = "";
  }
  EXPECT_EQ(x, y);
}

TEST(New, RequiredVariables) {
  ConfigPtr c = MustNew();
  // Assigning in place swaps the contents while the record stays where it is, so the registered
  // variables now see blank values when Validate runs.
  c->data = Data{};
  c->vars.Validate();
  std::vector<std::string> required;
  c->Messages([&](vars::Level level, std::string_view text, const vars::Variable& v) {
    // The exact text separates missing values from other errors that a blank record may cause.
    if (level == vars::Level::kError && text == "a value is required") required.push_back(v.Name);
  });
  // Names come in registration order. The creation time is blank as well but is not required.
  EXPECT_THAT(required, ElementsAre("version", "id", "ffmpeg.binary"));
}

TEST(Merge, OlderEnvironmentNamesWarnOnce) {
  support::ScopedEnv env;
  // These are older names of four settings, set before Merge reads the environment. Their values
  // must still reach the record under the current fields.
  env.Set("ORVA_STORAGE_DISK_CACHE_TYPES", ".ts .m4s")
      .Set("VK_USERNAME", "alice")
      .Set("VK_PASSWORD", "s3cret")
      .Set("ORVA_MIMETYPES_FILE", "/etc/mime.types");
  ConfigPtr c = MustNew();
  c->Merge();
  EXPECT_THAT(*c->data.Storage.Disk.Cache.Types.Allow, ElementsAre(".ts", ".m4s"));
  EXPECT_EQ(c->data.API.Auth.Username, "alice");
  EXPECT_EQ(c->data.API.Auth.Password, "s3cret");
  EXPECT_EQ(c->data.Storage.MimeTypes, "/etc/mime.types");

  std::vector<std::string> warnings;
  c->Messages([&](vars::Level level, std::string_view text, const vars::Variable& v) {
    // Validate has not run, so the log holds only what Merge wrote, and each of those messages
    // must be a warning.
    EXPECT_EQ(level, vars::Level::kWarn) << v.Name;
    warnings.push_back(v.Name + ": " + std::string(text));
    // The merged password must not show up in the variable that a message carries, although the
    // record holds it in full.
    EXPECT_EQ(v.Value.find("s3cret"), std::string::npos);
  });
  // Warnings follow the registration order, not the order of the Set calls: the cache types were
  // set first but are reported last.
  EXPECT_THAT(warnings,
              ElementsAre("api.auth.username: deprecated name, please use ORVA_API_AUTH_USERNAME",
                          "api.auth.password: deprecated name, please use ORVA_API_AUTH_PASSWORD",
                          "storage.mimetypes_file: deprecated name, please use ORVA_STORAGE_MIMETYPES_FILE",
                          "storage.disk.cache.type.allow: deprecated name, please use "
                          "ORVA_STORAGE_DISK_CACHE_TYPES_ALLOW"));
  EXPECT_FALSE(c->HasErrors());
}

TEST(Merge, SeparatorsPerList) {
  support::ScopedEnv env;
  // The same text "a, b" goes to two lists with different separators. Origins split at the comma
  // and lose the space, giving "a" and "b". The ffmpeg list splits at the space and keeps the
  // comma, giving "a," and "b".
  env.Set("ORVA_STORAGE_CORS_ORIGINS", "a, b")
      .Set("ORVA_FFMPEG_ACCESS_INPUT_ALLOW", "a, b")
      .Set("ORVA_ROUTER_ROUTES", "/a:/b /c:/d")
      .Set("ORVA_RTMP_APP", "live/");
  ConfigPtr c = MustNew();
  c->Merge();
  EXPECT_THAT(*c->data.Storage.CORS.Origins, ElementsAre("a", "b"));
  EXPECT_THAT(*c->data.FFmpeg.Access.Input.Allow, ElementsAre("a,", "b"));
  EXPECT_EQ(*c->data.Router.Routes,
            (std::map<std::string, std::string>{{"/a", "/b"}, {"/c", "/d"}}));
  // The trailing slash of "live/" is removed, while the default "/" is kept as it is.
  EXPECT_EQ(c->data.RTMP.App, "live");
  // Merged state is looked up by variable name, not by environment name.
  EXPECT_TRUE(c->vars.IsMerged("storage.cors.origins"));
}

}  // namespace
}  // namespace orva::config
