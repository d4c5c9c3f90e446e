// Times the two ways of reading a process database file and checks that
// they agree: the quick reader (FastLoad) and the careful one
// (encoding/json). Prints one line per phase on standard error.
//
//   load_bench FILE [THREADS [quick]]     (quick: the quick reader only)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoding/json/json.h"
#include "io/file/file.h"
#include "relay/store/data.h"
#include "relay/store/fast_load.h"

namespace json = orva::encoding::json;
namespace store = orva::relay::store;

namespace {
double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [THREADS]\n", argv[0]);
    return 2;
  }
  auto t = std::chrono::steady_clock::now();
  auto text = orva::io::file::ReadAll(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "read %.1f ms\n", Ms(t));
  store::FastLoadOptions options;
  if (argc > 2) options.threads = static_cast<unsigned>(std::atoi(argv[2]));
  t = std::chrono::steady_clock::now();
  auto quick = store::FastLoad(*text, store::version, options);
  std::fprintf(stderr, "quick load %.1f ms (%s)\n", Ms(t), quick ? "read" : "in doubt");
  if (argc > 3 && std::string(argv[3]) == "quick") return quick ? 0 : 1;
  t = std::chrono::steady_clock::now();
  store::StoreData careful = store::NewStoreData();
  careful.Version = 0;
  auto st = json::Decode(*text, careful);
  std::fprintf(stderr, "careful load %.1f ms (%s)\n", Ms(t), st ? "read" : st.error().Message().c_str());
  if (!quick) return 0;
  t = std::chrono::steady_clock::now();
  auto a = json::Encode(*quick);
  std::fprintf(stderr, "encode %.1f ms\n", Ms(t));
  auto b = json::Encode(careful);
  if (!a || !b || *a != *b) {
    std::fprintf(stderr, "the two readers disagree\n");
    return 1;
  }
  t = std::chrono::steady_clock::now();
  quick.reset();
  std::fprintf(stderr, "free %.1f ms\n", Ms(t));
  std::fprintf(stderr, "same records\n");
  return 0;
}
