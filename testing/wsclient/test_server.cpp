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
  handler::HandlerMap table;
  testing::FillTestTable(table);
  service::ServiceSpec spec{
      service::ServiceId::Mw, "test", "/middleware", &table, nullptr, false, false, false};
  ws::IoPool pool(2);
  service::ConnectionThreads threads;
  auto server = ws::WsServer::Listen(pool, {}, {service::MakeRoute(spec, threads)});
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
