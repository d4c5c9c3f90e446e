// Times the process store's write of one database: the file is loaded once,
// then stored RUNS times into OUT_DIR/db.json (a synced temporary renamed
// into place, as every store does). Prints each run and the median on
// standard error; the written file stays for comparison.
//
//   store_bench FILE OUT_DIR [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay/store/store.h"

namespace store = orva::relay::store;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  auto data = store::NewJSONStore(argv[1], nullptr)->Load();
  if (!data) {
    std::fprintf(stderr, "load: %s\n", data.error().Message().c_str());
    return 1;
  }
  auto out = store::NewJSONStore(std::string(argv[2]) + "/db.json", nullptr);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (auto st = out->Store(*data); !st) {
      std::fprintf(stderr, "store: %s\n", st.error().Message().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    std::fprintf(stderr, "store %.1f ms\n", ms.back());
  }
  std::sort(ms.begin(), ms.end());
  std::fprintf(stderr, "median %.1f ms of %d\n", ms[ms.size() / 2], runs);
  return 0;
}
