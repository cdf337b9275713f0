/*
 * Picks the platform's entry point; outside Windows, main only forwards to Run.
 */
#include "app/converter.h"

#ifdef _WIN32
#include "app/windows/main.inc"
#else
int main(int argc, char** argv) {
  return tarvex::Run(argc, argv);
}
#endif
