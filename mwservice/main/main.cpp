#include "mwservice/client/mwapi/middleware_client.h"
#include "mwservice/main/startup.h"

int main(int argc, char** argv) {
  return mw::main::Main(argc, argv, mw::client::mwapi::DigestSelfTest);
}
