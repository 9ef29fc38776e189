#pragma once
// The P11 pages keep a chosen signing, encryption and current certificate. When a key's
// certificates change under them (a format, an import through the mw methods), those choices
// must be made again: whoever keeps such a choice registers a reset here, and the mw methods
// call ResetSelectCert after the change.
#include <functional>

namespace mw::ws::handler::p11 {

// Adds a reset to the process-wide list; there is none until the P11 service registers its own.
void AddResetSelectCert(std::function<void()> reset);
// Runs every registered reset in the order added.
void ResetSelectCert();
// Empties the list (tests).
void ClearResetSelectCertForTesting();

}  // namespace mw::ws::handler::p11
