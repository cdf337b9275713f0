/*
 * Hands the command line to Run, whose result becomes the exit status.
 */
#include "app/converter.h"

int main(int argc, char** argv) {
  return tarvex::Run(argc, argv);
}
