#pragma once
// The names of the SM algorithm family, for printing what a key or a file carries. A constant
// table of the module's own: nothing is added to OpenSSL's object table.

#include <span>
#include <string_view>

namespace p11::gm {

struct SmObject {
  int number;
  const char* shortName;
  const char* longName;
  const char* oid;
};

inline constexpr SmObject kSmObjects[] = {
    {920, "ISO-CN", "ISO CN Member Body", "1.2.156"},
    {921, "SM", "CN SM", "1.2.156.10197"},
    {922, "SM-Crypto", "sm crypto algorithms", "1.2.156.10197.1"},
    {923, "SM-Block", "sm block crypto algorithms", "1.2.156.10197.1.100"},
    {924, "SM6", "sm6", "1.2.156.10197.1.101"},
    {925, "SM1", "sm1", "1.2.156.10197.1.102"},
    {926, "SSF33", "ssf33", "1.2.156.10197.1.103"},
    {927, "SM4", "sm4", "1.2.156.10197.1.104"},
    {928, "SM7", "sm7", "1.2.156.10197.1.105"},
    {929, "SM8", "sm8", "1.2.156.10197.1.106"},
    {930, "SM-Stream", "sm stream algorithms", "1.2.156.10197.1.200"},
    {931, "SM5", "sm5", "1.2.156.10197.1.201"},
    {932, "SM-Public-Key", "sm public key algorithm", "1.2.156.10197.1.300"},
    {933, "SM2", "sm2", "1.2.156.10197.1.301"},
    {934, "SM2-Sign", "sm2 signature algorithm", "1.2.156.10197.1.301.1"},
    {935, "SM2-DH", "sm2 key exchange algorithm", "1.2.156.10197.1.301.2"},
    {936, "SM2-IES", "sm2 integrate encrypt Scheme", "1.2.156.10197.1.301.3"},
    {937, "SM-Hash", "sm hash algorithms", "1.2.156.10197.1.400"},
    {938, "SM3", "sm3", "1.2.156.10197.1.401"},
    {939, "SM3-None-Key", "sm3-none-key", "1.2.156.10197.1.401.1"},
    {940, "SM3-With-Key", "sm3-with-key", "1.2.156.10197.1.401.2"},
    {941, "SM-Composite", "gm composite ciphersuites", "1.2.156.10197.1.500"},
    {942, "SM3-SM2", "sm2 with sm3", "1.2.156.10197.1.501"},
    {943, "SHA1-SM2", "sm2 with sha1", "1.2.156.10197.1.502"},
    {944, "SHA256-SM2", "sm2 with sha512", "1.2.156.10197.1.503"},
    {945, "ZAVRO", "ZAVRO", "1.2.156.10197.6"},
    {946, "ZAVROP11X", "ZAVROP11X CTRL", "1.2.156.10197.6.3"},
    {947, "ZAVRO-SM1-CBC", "sm1 cbc", "1.2.156.10197.6.3.1"},
    {948, "ZAVRO-SM4-CBC", "sm4 cbc", "1.2.156.10197.6.3.2"},
    {949, "ZAVRO-SM4-CBC-DEVICE", "sm4 cbc device", "1.2.156.10197.6.3.3"},
    {950, "SM_OLD", "CN SM OLD", "1.2.156.197"},
    {951, "SM-Crypto-OLD", "sm crypto algorithms old", "1.2.156.197.1"},
    {952, "SM2_OLD", "sm2 old", "1.2.156.197.1.301"},
    {953, "Q7", "Q7", "1.2.156.10197.6"},
    {954, "Q7SM2", "Q7SM2", "1.2.156.10197.6.1"},
    {955, "Q7MSM", "Q7MSM", "1.2.156.10197.6.1.4"},
    {956, "Q7MSMV1", "Q7MSMV1", "1.2.156.10197.6.1.4.2"},
    {957, "q7-data", "q7-data", "1.2.156.10197.6.1.4.2.1"},
    {958, "q7-signedData", "q7-signedData", "1.2.156.10197.6.1.4.2.2"},
    {959, "q7-envelopedData", "q7-envelopedData", "1.2.156.10197.6.1.4.2.3"},
    {960, "q7-signedAndEnvelopedData", "q7-signedAndEnvelopedData", "1.2.156.10197.6.1.4.2.4"},
    {961, "q7-encryptedData", "q7-encryptedData", "1.2.156.10197.6.1.4.2.5"},
    {962, "q7-keyAgreementmentInfo", "q7-keyAgreementmentInfo", "1.2.156.10197.6.1.4.2.6"},
};

// The first entry of an OID, or null.
inline const SmObject* FindSmObject(std::string_view oid) {
  for (const auto& o : kSmObjects) {
    if (oid == o.oid) return &o;
  }
  return nullptr;
}

}  // namespace p11::gm
