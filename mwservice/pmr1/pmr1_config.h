#pragma once
// pmr1Config.json, the enrolment settings the hand-signature seal methods consult: default
// certificate filters and a PIN. It is searched for as the service's configuration files are
// (module "middleware"); the first good load is kept for the life of the process.

#include <optional>
#include <string>
#include <vector>

#include "mwservice/common/error.h"
#include "mwservice/common/json.h"
#include "mwservice/common/secret.h"

namespace mw::pmr1 {

// Read and kept; no operation consults it.
struct AppConfig {
  std::string moudle;
  std::string fileName;
  std::vector<std::string> env;
  bool wait = false;
  bool attach = false;
  std::string dir;
  MW_JSON(AppConfig, MW_F(moudle), MW_F(fileName), MW_F(env), MW_F(wait), MW_F(attach), MW_F(dir))
};

struct Pmr1Config {
  bool debug = false;        // true turns the pmr1 debug lines on for good
  std::string deviceFilter;  // the key library's device name, exactly
  std::string certCnFilter;  // the start of the subject's common name
  common::Secret password;   // the user PIN the hand-signature methods log in with
  std::optional<AppConfig> app;
  MW_JSON(Pmr1Config, MW_F(debug), MW_F(deviceFilter), MW_F(certCnFilter), MW_F(password),
          MW_F(app))
};

// A fresh record from the file; a file that cannot be opened or decoded is logged under
// "LoadPmr1Config" and its error returned.
Result<Pmr1Config> LoadConfig();

// The kept record, loaded by the first call that succeeds (a failed load keeps nothing, so
// the next call reads the file again); a record whose debug is true turns the pmr1 debug
// lines on.
Result<Pmr1Config> GetDefaultPmr1Config();

// Forgets the kept record and turns the debug lines off again.
void ResetDefaultPmr1ConfigForTesting();

}  // namespace mw::pmr1
