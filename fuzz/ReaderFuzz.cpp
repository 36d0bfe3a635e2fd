// libFuzzer target: any bytes as an Access file, read the way the program reads a source.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "store/reader/SourceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/importa-fuzz-" + std::to_string(::getpid()) + ".mdb";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  using namespace store::detail::reader;
  for (const auto& query : {std::vector<std::string>{"MovCliente", "NumRegisto"},
                            std::vector<std::string>{"MovCliente"}}) {
    try {
      SourceFile s;
      s.open(path);
      s.query(query);
      for (int batches = 0; batches < 64; ++batches)
        if (s.next()[0]) break;
    } catch (const Failure&) {
    }
  }
  return 0;
}
