#pragma once
// SM2 key agreement between two pages, each with its own service and key. The sponsor begins
// (GenerateAgreementDataWithECC), the responder answers and holds the agreed key
// (GenerateAgreementDataAndKeyWithECC), the sponsor ends with the same key
// (GenerateKeyWithECC); then either side encrypts and decrypts with it on its key. Every step
// runs in the container of the kept sign certificate; GetPubKeyData gives a certificate's SM2
// key as the 132-byte public-key blob the steps exchange.
//
// The service keeps one agreement handle and one agreed key, whatever page or connection made
// them, under one lock. A handle or key that is replaced, or cleared by a failed step, is
// closed on its key once no running call uses it any more; one whose key has gone since is
// left alone, and using it answers the invalid-handle error without asking the key. Without a
// kept handle GenerateKeyWithECC answers "没有可用的密钥协商句柄", without a kept key the
// cipher methods answer "没有可用的协商密钥".
#include <string>

#include "mwservice/common/json.h"
#include "mwservice/ws/handler/errors.h"
#include "mwservice/ws/handler/request_context.h"

namespace mw::ws::handler::p11 {

struct getPubKeyDataRequest {
  int64_t signflag = 0;  // 1: a signing certificate, else an encryption certificate
  MW_JSON(getPubKeyDataRequest, MW_F(signflag))
};

struct getPubKeyDataResponse : Response {
  std::string pubkey;
  MW_JSON_EXTENDS(getPubKeyDataResponse, Response, MW_F(pubkey))
};

struct agreementDataRequest {
  std::string alg;
  std::string sponsorid;
  MW_JSON(agreementDataRequest, MW_F(alg), MW_F(sponsorid))
  MW_REQUIRED(agreementDataRequest, MW_R(sponsorid))
};

struct agreementDataResponse : Response {
  std::string sponsortemppubkey;
  MW_JSON_EXTENDS(agreementDataResponse, Response, MW_F(sponsortemppubkey))
};

struct agreementDataAndKeyRequest {
  std::string alg;
  std::string sponsorpubkey;
  std::string sponsortemppubkey;
  std::string respondid;
  std::string sponsorid;
  MW_JSON(agreementDataAndKeyRequest, MW_F(alg), MW_F(sponsorpubkey), MW_F(sponsortemppubkey),
          MW_F(respondid), MW_F(sponsorid))
  MW_REQUIRED(agreementDataAndKeyRequest, MW_R(sponsorpubkey), MW_R(sponsortemppubkey),
              MW_R(respondid), MW_R(sponsorid))
};

struct agreementDataAndKeyResponse : Response {
  std::string respondtemppubkey;
  MW_JSON_EXTENDS(agreementDataAndKeyResponse, Response, MW_F(respondtemppubkey))
};

struct agreementKeyRequest {
  std::string respondpubkey;
  std::string respondtemppubkey;
  std::string respondid;
  MW_JSON(agreementKeyRequest, MW_F(respondpubkey), MW_F(respondtemppubkey), MW_F(respondid))
  MW_REQUIRED(agreementKeyRequest, MW_R(respondpubkey), MW_R(respondtemppubkey), MW_R(respondid))
};

struct plaintextRequest {
  std::string plaintext;
  MW_JSON(plaintextRequest, MW_F(plaintext))
  MW_REQUIRED(plaintextRequest, MW_R(plaintext))
};

struct ciphertextResponse : Response {
  std::string ciphertext;
  MW_JSON_EXTENDS(ciphertextResponse, Response, MW_F(ciphertext))
};

struct ciphertextRequest {
  std::string ciphertext;
  MW_JSON(ciphertextRequest, MW_F(ciphertext))
  MW_REQUIRED(ciphertextRequest, MW_R(ciphertext))
};

struct plaintextResponse : Response {
  std::string plaintext;
  MW_JSON_EXTENDS(plaintextResponse, Response, MW_F(plaintext))
};

std::string GetPubKeyData(RequestContext& ctx);
std::string GenerateAgreementDataWithECC(RequestContext& ctx);
std::string GenerateAgreementDataAndKeyWithECC(RequestContext& ctx);
std::string GenerateKeyWithECC(RequestContext& ctx);
std::string EncryptWithAgreementKey(RequestContext& ctx);
std::string DecryptWithAgreementKey(RequestContext& ctx);

// Drops the kept handle and key, closing them as a replacement would (tests).
void ClearAgreementForTesting();

}  // namespace mw::ws::handler::p11
