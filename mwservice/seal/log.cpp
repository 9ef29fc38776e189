#include "mwservice/seal/log.h"

namespace mw::seal {

std::string JoinForLog(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

}  // namespace mw::seal
