// Writes the Access file a JSON file describes, both named on the command line.
#include <cstdio>

#include "MdbWriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-mdb SPEC.json OUT.mdb\n");
    return 2;
  }
  std::string err;
  if (!support::makeMdbFromJsonFile(argv[1], argv[2], &err)) {
    std::fprintf(stderr, "make-mdb: error: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
