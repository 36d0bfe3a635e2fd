// Walks every field of every row of a table through the store, as the transfer reads it.
#include <signal.h>

#include <cstdio>

#include "store/Connection.h"
#include "store/ConnectionString.h"
#include "store/Error.h"
#include "store/Recordset.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that dies fails the write, not the program
  if (argc != 4) {
    std::fprintf(stderr, "usage: read-source FOLDER FILE TABLE\n");
    return 2;
  }
  try {
    store::Connection c;
    c.Open(store::sourceConnectionString(argv[1], argv[2]));
    store::Recordset r;
    r.Open(std::string("select * from ") + argv[3], c);
    long long rows = 0, bytes = 0;
    while (!r.EOF_()) {
      auto& f = r.Fields();
      for (int i = 0; i < f.Count(); ++i)
        bytes += static_cast<long long>(f.Item(i).Value().toText().size());
      ++rows;
      r.MoveNext();
    }
    std::printf("%lld rows, %lld bytes of text\n", rows, bytes);
  } catch (const store::Error& e) {
    std::fprintf(stderr, "read-source: erro: %d %s\n", e.Number(), e.Description().c_str());
    return 1;
  }
  return 0;
}
