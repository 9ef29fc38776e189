#pragma once
// The seal-maker plug-in's object: its binding to the seal-making control and the seal
// description that the last CreateSealInfo obtained, which InputTransPicB64 and MakeSeal use.

#include <string>

#include "plugins/frame/control.h"
#include "plugins/frame/plugin.h"

namespace plugins::sealmaker {

using frame::ObjectPtr;

struct SealMakerBinding {
  ObjectPtr control;      // created with the plug-in object; may stay null
  std::string errorText;  // every answer while no control can be had
};

class SealMakerPlugin final : public frame::Plugin {
 public:
  // Tries to create the control at once; a failure leaves it to every request.
  SealMakerPlugin();
  std::string Dispatch(const std::string& name, const std::string& data) override;

  // The binding for one request: the object's own control, or, while it has none, one
  // created for this request alone and released with the copy.
  SealMakerBinding RequestBinding() const;

  SealMakerBinding binding;
  ObjectPtr sealInfo;  // null until a CreateSealInfo obtains one
};

}  // namespace plugins::sealmaker
