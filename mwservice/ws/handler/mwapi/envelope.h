#pragma once
// Digital envelopes for recipient certificates: of data, of a whole small file (written as
// Base64 text), and of big files, which are encrypted as a stream under a fresh key while
// only a short key record travels in the envelope.
#include <string>
#include <vector>

#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::mwapi {

// What the three enveloping methods share.
struct envelopeOptions {
  std::vector<std::string> certs;  // Base64 DER of the recipients
  std::string alg;                 // empty: SM4_CBC
  bool encryptUseDevice = false;
  std::string sn;  // the encryption certificate whose key encrypts, with encryptUseDevice
  bool compatP11 = false;
  bool onlyGmSkf = false;
};

struct envelopeMessageRequest : envelopeOptions {
  std::string data;
  std::string dataFormat;
  std::string charset;
  MW_JSON(envelopeMessageRequest, MW_F(certs), MW_F(data), MW_F(dataFormat), MW_F(charset),
          MW_F(alg), MW_F(encryptUseDevice), MW_F(sn), MW_F(compatP11), MW_F(onlyGmSkf))
};

struct envelopeMessageFileRequest : envelopeOptions {
  std::string file;
  std::string encryptFile;
  bool enableProgress = false;  // big files only
  MW_JSON(envelopeMessageFileRequest, MW_F(certs), MW_F(file), MW_F(encryptFile), MW_F(alg),
          MW_F(encryptUseDevice), MW_F(sn), MW_F(compatP11), MW_F(enableProgress), MW_F(onlyGmSkf))
};

struct unEnvelopeMessageRequest {
  std::string message;  // Base64 DER
  std::string dataFormat;
  std::string charset;
  common::Secret password;
  bool encryptUseDevice = false;
  MW_JSON(unEnvelopeMessageRequest, MW_F(message), MW_F(dataFormat), MW_F(charset), MW_F(password),
          MW_F(encryptUseDevice))
  MW_REQUIRED(unEnvelopeMessageRequest, MW_R(message))
};

struct unEnvelopeMessageFileRequest {
  std::string message;  // big files: the key record's envelope
  std::string file;
  std::string encryptFile;
  bool enableProgress = false;
  common::Secret password;
  bool encryptUseDevice = false;
  MW_JSON(unEnvelopeMessageFileRequest, MW_F(message), MW_F(file), MW_F(encryptFile),
          MW_F(enableProgress), MW_F(password), MW_F(encryptUseDevice))
};

// The key record of a big file, enveloped for the recipients.
struct envelopeSource {
  std::string key;  // Base64
  std::string iv;   // Base64
  std::string alg;  // as the page sent it
  MW_JSON(envelopeSource, MW_F(key), MW_F(iv), MW_F(alg))
};

struct envelopeMessageResponse : Response {
  std::string message;
  MW_JSON_EXTENDS(envelopeMessageResponse, Response, MW_F(message))
};

struct bigFileEnvelope {
  std::string encryptFile;
  std::string message;
  MW_JSON(bigFileEnvelope, MW_F(encryptFile), MW_F(message))
};

struct envelopeMessageBigFileResponse : Response {
  bigFileEnvelope data;
  MW_JSON_EXTENDS(envelopeMessageBigFileResponse, Response, MW_F(data))
};

std::string EnvelopeMessage(RequestContext& ctx);
std::string UnEnvelopeMessage(RequestContext& ctx);
std::string EnvelopeMessageFile(RequestContext& ctx);
std::string UnEnvelopeMessageFile(RequestContext& ctx);
std::string EnvelopeMessageBigFile(RequestContext& ctx);
std::string UnEnvelopeMessageBigFile(RequestContext& ctx);

}  // namespace mw::ws::handler::mwapi
