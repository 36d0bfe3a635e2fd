// One header, named on the compiler's line, included the way a layer includes it.
#include PROBE_HEADER

int main() { return 0; }
