#pragma once

// A slow link to the test server: tests/support/throttle-proxy on a port of its own.

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "store/Connection.h"

namespace support {

/// Carries what a client sends to the test server at that many bytes a second; answers pass at
/// once. The proxy ends with the object.
class ThrottledLink {
 public:
  explicit ThrottledLink(int bytesPerSecond);

  /// The SQLOLEDB Data Source that reaches the server through the link, "127.0.0.1,PORT".
  const std::string& dataSource() const { return dataSource_; }
  /// Opens a connection to the database through the link, once the proxy listens.
  /// \throws store::Error when it cannot
  void open(store::Connection& c, const std::string& database) const;

 private:
  std::string dataSource_;
  std::unique_ptr<ChildProcess> proxy_;
};

}  // namespace support
