#include "mwservice/client/mw/middleware_client.h"
#include "mwservice/main/startup.h"

int main(int argc, char** argv) {
  return mw::startup::Main(argc, argv, mw::client::DigestSelfTest);
}
