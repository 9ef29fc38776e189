#pragma once
// The data of a web request turned into bytes and back, by data format ("text", "base64",
// "ws") and character set ("utf8", "gbk").

#include <string>
#include <string_view>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"

namespace mw::common {

// The "ws" format: a wrapper of health-care data. Only the last three members are used.
struct DataWs {
  std::string serviceNo;
  std::string patientId;
  std::string patientName;
  std::string inpNo;
  std::string inpDept;
  std::string data;
  std::string dataFormat;
  std::string dataCharset;
  MW_JSON(DataWs, MW_F(serviceNo), MW_F(patientId), MW_F(patientName), MW_F(inpNo), MW_F(inpDept),
          MW_F(data), MW_F(dataFormat), MW_F(dataCharset))
};

// The bytes a page means by data in the given format and character set.
Result<std::string> GetData(std::string_view data, std::string_view dataFormat,
                            std::string_view charset);
// The same for data the caller gives up (left unspecified): UTF-8 text comes back in the data's
// own buffer rather than a copy, and a "ws" record is decoded in it.
Result<std::string> GetDataTaking(std::string&& data, std::string_view dataFormat,
                                  std::string_view charset);

// The text a page reads for bytes in the given format and character set.
Result<std::string> ToData(std::string_view bytes, std::string_view dataFormat,
                           std::string_view charset);

// UTF-8 text to GBK bytes; a character that GBK lacks, or invalid UTF-8, is an error.
Result<std::string> Utf8ToGbk(std::string_view text);
// GBK bytes to UTF-8 text; a byte sequence that is not GBK becomes U+FFFD.
std::string GbkToUtf8(std::string_view bytes);

// The conversions of text that the p11 pages sign, verify and store in a key. getGBKData:
// UTF-8 text to GBK bytes, never failing: a character that GBK lacks (and a byte that starts
// no UTF-8 character) becomes the single byte 0x1A. toGBKData, the name notwithstanding,
// reads GBK bytes back into UTF-8 text: bytes below 0x80 stand for themselves, a pair that
// is no character gives U+FFFD for its first byte alone (the second is read anew), and so
// does a lead byte alone at the end.
std::string getGBKData(std::string_view text);
std::string toGBKData(std::string_view bytes);

}  // namespace mw::common
