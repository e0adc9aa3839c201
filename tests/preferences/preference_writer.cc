// Writes preferences without end until it is killed; prints each counter value once it is on disk.
//   preference_writer <directory>
#include <cstdio>
#include <string>

#include "tessaron/platform/preference_store.h"
#include "tessaron/testing/async_test.h"

using tessaron::PreferenceStore;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = tessaron::testing::await(PreferenceStore::open(argv[1]));
  std::int64_t counter = store->getInt("counter").value_or(0);
  // A payload big enough that a kill often lands inside a write.
  const std::string filler(2048, 'x');
  for (;;) {
    ++counter;
    store->setInt("counter", counter).ignore();
    store->setString("text." + std::to_string(counter % 64), filler + std::to_string(counter)).ignore();
    store->setDouble("ratio", static_cast<double>(counter) / 3.0).ignore();
    auto done = store->setBool("odd", counter % 2 == 1);
    tessaron::testing::await(done);
    std::printf("%lld\n", static_cast<long long>(counter));
    std::fflush(stdout);
  }
}
