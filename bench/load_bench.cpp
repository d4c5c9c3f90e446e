// Times the reading of a process database file, its large maps in shares
// on THREADS threads (0: the usable CPUs) against the one-thread read, and
// checks that the two agree. Prints one line per round and the medians on
// standard error.
//
//   load_bench FILE [THREADS [ROUNDS [shares]]]   (shares: the shared read only, for peak memory)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoding/json/json.h"
#include "io/file/file.h"
#include "relay/store/data.h"

namespace json = orva::encoding::json;
namespace store = orva::relay::store;

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Reads `text` as the store does; the time in ms, the data in `out`.
double Load(const std::string& text, const json::DecodeOptions& options, store::StoreData& out,
            std::string& error) {
  out = store::NewStoreData();
  out.Version = 0;
  const auto t = std::chrono::steady_clock::now();
  auto st = json::Decode(text, out, options);
  const double ms = Ms(t);
  error = st ? "" : json::FormatError(text, st.error()).Message();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [THREADS [ROUNDS [shares]]]\n", argv[0]);
    return 2;
  }
  auto t = std::chrono::steady_clock::now();
  auto text = orva::io::file::ReadAll(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "read %.1f ms\n", Ms(t));
  json::ShareStats stats;
  json::DecodeOptions shares{.stats = &stats};
  if (argc > 2) shares.threads = static_cast<unsigned>(std::atoi(argv[2]));
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const bool shares_only = argc > 4 && std::string(argv[4]) == "shares";

  std::vector<double> shared_ms, one_ms;
  for (int r = 0; r < rounds; ++r) {
    store::StoreData a, b;
    std::string a_error, b_error;
    stats = {};
    shared_ms.push_back(Load(*text, shares, a, a_error));
    std::fprintf(stderr, "shares %.1f ms (%zu maps, %zu shares%s) %s\n", shared_ms.back(),
                 stats.maps, stats.shares, stats.read_again ? ", read again" : "",
                 a_error.empty() ? "read" : a_error.c_str());
    if (shares_only) continue;
    one_ms.push_back(Load(*text, json::DecodeOptions{.threads = 1}, b, b_error));
    std::fprintf(stderr, "one share %.1f ms %s\n", one_ms.back(),
                 b_error.empty() ? "read" : b_error.c_str());
    if (r == 0) {
      auto ea = json::Encode(a);
      auto eb = json::Encode(b);
      if (a_error != b_error || (a_error.empty() && (!ea || !eb || *ea != *eb))) {
        std::fprintf(stderr, "the two reads disagree\n");
        return 1;
      }
    }
  }
  std::fprintf(stderr, "median: shares %.1f ms", Median(shared_ms));
  if (!one_ms.empty()) std::fprintf(stderr, ", one share %.1f ms, same outcome", Median(one_ms));
  std::fprintf(stderr, "\n");
  return 0;
}
