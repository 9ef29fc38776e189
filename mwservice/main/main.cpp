#include "mwservice/client/mw/middleware_client.h"
#include "mwservice/main/startup.h"
#include "mwservice/ws/handler/http/http_handlers.h"

int main(int argc, char** argv) {
  mw::handler::http::SetMwSelfTest(mw::client::DigestSelfTest);
  return mw::startup::Main(argc, argv);
}
