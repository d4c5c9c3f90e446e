// Each upgrade step carries every field of the older record into the newer
// one. The fixtures give each field a value that no default of the newer
// layout has, so a field that a step forgets to copy shows up with that
// default in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/upgrade/upgrade.h"
#include "config/v2/config.h"
#include "encoding/json/json.h"
#include "testing/support/files.h"

namespace orva::config::upgrade {
namespace {

namespace json = encoding::json;
namespace support = orva::testing::support;
using ::testing::IsEmpty;

// The record as the tree of its encoding, which holds every field.
template <class Record>
json::Value Tree(const Record& record) {
  json::Value tree;
  auto text = json::Encode(record, json::Style::kCompact);
  EXPECT_TRUE(text.has_value());
  if (text) {
    EXPECT_TRUE(json::Decode(*text, tree).has_value()) << *text;
  }
  return tree;
}

// The member `key` of the object `v`, or nullptr.
const json::Value* Member(const json::Value* v, const std::string& key) {
  if (v == nullptr || !v->IsObject()) return nullptr;
  auto it = v->AsObject().find(key);
  return it == v->AsObject().end() ? nullptr : &it->second;
}

// The dotted paths of the leaves of `tree` (anything but a non-empty
// object) whose value `other` holds at the same path too (`equal`), or does
// not hold there (!`equal`).
void Leaves(const json::Value& tree, const json::Value* other, const std::string& path,
            bool equal, std::vector<std::string>& out) {
  if (tree.IsObject() && !tree.AsObject().empty()) {
    for (const auto& [key, member] : tree.AsObject()) {
      Leaves(member, Member(other, key), path.empty() ? key : path + "." + key, equal, out);
    }
    return;
  }
  if ((other != nullptr && *other == tree) == equal) out.push_back(path);
}

std::vector<std::string> EqualLeaves(const json::Value& tree, const json::Value& other) {
  std::vector<std::string> out;
  Leaves(tree, &other, "", true, out);
  return out;
}

// Where `a` and `b` differ, seen from either side.
std::vector<std::string> Differences(const json::Value& a, const json::Value& b) {
  std::vector<std::string> out;
  Leaves(a, &b, "", false, out);
  Leaves(b, &a, "", false, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The member at the dotted `path` of `tree`, which has it.
json::Value& At(json::Value& tree, std::string_view path) {
  json::Value* v = &tree;
  for (size_t start = 0, dot = 0; dot != std::string_view::npos; start = dot + 1) {
    dot = path.find('.', start);
    v = &v->AsObject().at(std::string(path.substr(start, dot - start)));
  }
  return *v;
}

// The memory-only times, which no encoding shows.
template <class Record>
void SetMemoryTimes(Record& r) {
  r.LoadedAt = value::InLocal(1650000000, 7);
  r.UpdatedAt = value::InLocal(1650000100, 9);
}

TEST(UpgradeEveryField, TwoToThreeCopiesEachField) {
  v2::Data in;
  ASSERT_TRUE(json::Decode(support::ReadFile("testdata/every_field_v2.json"), in).has_value());
  SetMemoryTimes(in);
  const json::Value given = Tree(in);
  auto fresh = New();
  ASSERT_TRUE(fresh.has_value());
  json::Value defaults = Tree((*fresh)->data);
  ASSERT_THAT(EqualLeaves(given, defaults), IsEmpty()) << "fixture values equal to a default";

  auto out = UpgradeV2ToV3(in);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // What layout 3 changed: the version, the one extension list that is now
  // the allow list, and the block list and e-mail address that layout 2
  // lacks, which keep their defaults.
  json::Value want = given;
  want.AsObject()["version"] = 3;
  json::Value& types = At(want, "storage.disk.cache.types");
  types = json::Value::Object{{"allow", types},
                              {"block", At(defaults, "storage.disk.cache.types.block")}};
  At(want, "tls").AsObject()["email"] = At(defaults, "tls.email");
  EXPECT_THAT(Differences(want, Tree(*out)), IsEmpty());
  EXPECT_EQ(out->LoadedAt, in.LoadedAt);
  EXPECT_EQ(out->UpdatedAt, in.UpdatedAt);
}

TEST(UpgradeEveryField, OneToTwoCopiesEachField) {
  v1::Data in;
  ASSERT_TRUE(json::Decode(support::ReadFile("testdata/every_field_v1.json"), in).has_value());
  SetMemoryTimes(in);
  const json::Value given = Tree(in);
  auto fresh = v2::New();
  ASSERT_TRUE(fresh.has_value());
  ASSERT_THAT(EqualLeaves(given, Tree((*fresh)->data)), IsEmpty())
      << "fixture values equal to a default";
  ASSERT_EQ(in.RTMP.Address, ":9301");
  ASSERT_EQ(in.RTMP.App, "app-1");
  ASSERT_TRUE(in.RTMP.EnableTLS);

  auto out = UpgradeV1ToV2(in);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // What layout 2 changed: the version, and with RTMPS on the address moves
  // to RTMPS, plain RTMP to the port below; the app gets its leading slash.
  json::Value want = given;
  want.AsObject()["version"] = 2;
  json::Value::Object& rtmp = At(want, "rtmp").AsObject();
  rtmp["address"] = ":9300";
  rtmp["address_tls"] = ":9301";
  rtmp["app"] = "/app-1";
  EXPECT_THAT(Differences(want, Tree(*out)), IsEmpty());
  EXPECT_EQ(out->LoadedAt, in.LoadedAt);
  EXPECT_EQ(out->UpdatedAt, in.UpdatedAt);
}

}  // namespace
}  // namespace orva::config::upgrade
