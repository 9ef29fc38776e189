#pragma once
// The seal source of the zsp seal plug-ins: the plug-ins list the seals and hand out their
// data, bound to key certificates by serial; every signature, time-stamp and check is made as
// the stand-alone source makes it, with the certificate of the key the seal is bound to.

#include <string>
#include <vector>

#include "mwservice/seal/config/seal_config.h"
#include "mwservice/seal/context/stand_alone/stand_alone_context.h"
#include "mwservice/seal/plugin/zsp/zavro_seal_plugin.h"

namespace mw::seal::context::zsp {

class SealContextZsp final : public stand_alone::SealContextStandAlone {
 public:
  // The plug-ins are those of the manager that holds the context; they outlive it.
  SealContextZsp(config::ZspConfig c, const plugin::zsp::ZspPlugins& plugins,
                 common::provider::CertVerifier* certVerify = nullptr,
                 common::provider::SealVerifier* sealVerify = nullptr)
      : SealContextStandAlone(std::move(c), certVerify, sealVerify), plugins_(plugins) {}

  // The seal data of the plug-in that listed the item, base64.
  Result<std::string> GetSeal(const SealItem& item) override;
  // Never fails: seals of certificates that no inserted key holds are left out.
  Result<std::vector<SealItem>> ListSeal(const ListSealFilter* filter) override;

 protected:
  // A digest's seal signature carries no document property here.
  std::string propertyInfo(const asn1::SignatureExtInfo&) override { return {}; }

 private:
  const plugin::zsp::ZspPlugins& plugins_;
};

}  // namespace mw::seal::context::zsp
