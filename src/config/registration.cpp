/*
 * Draws the random defaults of a new configuration and moves finished rows into the registry; the
 * table between the two is a template and so lives in the header. Generate stops at its first
 * failed draw, so a caller gets all four values or an error.
 */
#include "config/registration.h"

#include <string_view>

#include "config/words.h"
#include "math/rand/rand.h"

namespace orva::config::registration {

namespace {

constexpr std::string_view kSecretAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
    "#@+*%&/<>[]()=?!$.,:;-_";
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

}  // namespace

const value::Strings kNoItems;
const value::Strings kCacheBlock{{".m3u8", ".mpd"}};
const value::Strings kIgnoreLocal{{"127.0.0.1/32", "::1/128"}};
const value::Strings kAllOrigins{{"*"}};
const value::Strings kBlockedPrefixes{{"/api"}};

errors::Result<Generated> Generate() {
  Generated g;
  g.id = ORVA_TRY_WRAP(math::rand::UUIDv4(), "generating the instance id");
  g.name = ORVA_TRY_WRAP(RandomName(), "generating the instance name");
  g.jwt_secret = ORVA_TRY_WRAP(math::rand::StringWithCharset(32, kSecretAlphabet),
                               "generating the JWT secret");
  g.memory_password = ORVA_TRY_WRAP(math::rand::StringWithCharset(18, kPasswordAlphabet),
                                    "generating the memory storage password");
  return g;
}

void Register(vars::Variables& vars, std::vector<Row>& rows) {
  for (Row& row : rows) {
    // The registry takes over the value and the extra names, so rows can be registered only once.
    // The two flag bits arrive as separate booleans, required first.
    vars.Register(std::move(row.value), row.name, row.env, std::move(row.alt_envs),
                  row.description, (row.flags & kRequired) != 0,
                  (row.flags & kDisguise) != 0);
  }
}

}  // namespace orva::config::registration
