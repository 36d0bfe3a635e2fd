// Starting the throttling proxy between a test and its server.
#include "ThrottledLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "TestDatabase.h"
#include "store/ConnectionString.h"
#include "store/Error.h"

namespace support {

ThrottledLink::ThrottledLink(int bytesPerSecond) {
  const std::string server = TestServer::dataSource();
  const int port = freePort();
  dataSource_ = "127.0.0.1," + std::to_string(port);
  proxy_ = std::make_unique<ChildProcess>(
      IMPORTA_THROTTLE_PROXY,
      std::vector<std::string>{std::to_string(port), server.substr(server.find(',') + 1),
                               std::to_string(bytesPerSecond)});
}

void ThrottledLink::open(store::Connection& c, const std::string& database) const {
  c.ConnectionTimeout(5);
  // Up to 101 attempts with 100 ms between them, so the pauses add up to ten seconds. Any
  // store::Error is retried, a refused login as much as a proxy not yet listening, and the last
  // one goes to the caller.
  for (int attempt = 0;; ++attempt) {
    try {
      c.Open(store::targetConnectionString(TestServer::login(), database, dataSource_), "",
             TestServer::password());
      return;
    } catch (const store::Error&) {
      if (attempt == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the proxy is starting
    }
  }
}

}  // namespace support
