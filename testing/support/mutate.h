#pragma once
// Random edits of an input for the mutation tests that stand in for the fuzz targets where clang
// is not there: one to maxEdits changes of a byte, a flipped bit, a byte removed or inserted, or
// the input cut short.

#include <cstdint>
#include <random>
#include <vector>

namespace mw::testing::support {

inline void Mutate(std::vector<uint8_t>& b, std::mt19937& rng, int maxEdits) {
  int edits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxEdits));
  for (int k = 0; k < edits && !b.empty(); ++k) {
    size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0:
        b[at] = static_cast<uint8_t>(rng());
        break;
      case 1:
        b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        b.erase(b.begin() + static_cast<long>(at));
        break;
      case 3:
        b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
        break;
      default:
        b.resize(at);
        break;
    }
  }
}

}  // namespace mw::testing::support
