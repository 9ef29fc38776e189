// Serves the test table on /middleware of an ephemeral port until its standard input ends:
// for clients written by others. Prints the port on the first line.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "mwservice/ws/service/service.h"
#include "testing/wsclient/test_methods.h"

int main() {
  using namespace mw;
  ws::handler::HandlerMap table;
  testing::wsclient::FillTestTable(table);
  ws::service::ServiceSpec spec{
      ws::service::ServiceId::Mw, "test", "/middleware", &table, nullptr, false, false, false};
  ws::IoPool pool(2);
  ws::service::ConnectionThreads threads;
  auto server = ws::WsServer::Listen(pool, {}, {ws::service::MakeRoute(spec, threads)});
  if (!server) {
    std::cerr << server.error().message << "\n";
    return 1;
  }
  std::cout << (*server)->Port() << std::endl;
  std::thread stopper([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    (*server)->Stop();
  });
  (void)(*server)->Serve();
  stopper.join();
  threads.CloseAll();
  pool.Stop();
  return 0;
}
