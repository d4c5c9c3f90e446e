/*
 * Supplies the shared list defaults, the randomly drawn defaults and the loop that passes finished
 * rows to the registry. The Fill template calls Generate first, builds the rows from its result
 * and then calls Register. A failed draw ends Fill before the record or the registry is touched.
 */
#include "config/registration.h"

#include <string_view>

#include "config/words.h"
#include "math/rand/rand.h"

namespace orva::config::registration {

namespace {

// 62 letters and digits plus 23 punctuation marks, so 85 choices for a character.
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
  auto id = math::rand::UUIDv4();
  if (!id) return errors::Fail(id.error().Wrap("generating the instance id"));
  g.id = *id;
  auto name = RandomName();
  if (!name) return errors::Fail(name.error().Wrap("generating the instance name"));
  g.name = *name;
  auto jwt = math::rand::StringWithCharset(32, kSecretAlphabet);
  if (!jwt) return errors::Fail(jwt.error().Wrap("generating the JWT secret"));
  g.jwt_secret = *jwt;
  auto password = math::rand::StringWithCharset(18, kPasswordAlphabet);
  if (!password) {
    return errors::Fail(password.error().Wrap("generating the memory storage password"));
  }
  g.memory_password = *password;
  return g;
}

void Register(vars::Variables& vars, std::vector<Row>& rows) {
  for (Row& row : rows) {
    // Moves the value and the alternative names out, so `rows` must not be registered a second
    // time.
    vars.Register(std::move(row.value), row.name, row.env, std::move(row.alt_envs),
                  row.description, (row.flags & kRequired) != 0,
                  (row.flags & kDisguise) != 0);
  }
}

}  // namespace orva::config::registration
