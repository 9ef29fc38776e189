#pragma once
// Reply records the seal method sets share: what a seal, a seal signature and their pictures
// are described as. Keys appear in the order declared.
#include <cstdint>
#include <string>

#include "mwservice/common/json.h"

namespace mw::handler::sealapi {

// A picture: the bytes in Base64, its type (empty when the source states none) and its size.
struct ImageInfo {
  std::string image;
  std::string type;
  int64_t width = 0;
  int64_t height = 0;
  MW_JSON(ImageInfo, MW_F(image), MW_F(type), MW_F(width), MW_F(height))
};

}  // namespace mw::handler::sealapi
