// kpak2recover: splits a damaged compressed file into one file per block.
#include <cstdio>

#include "recover.h"

int main(int argc, char **argv) {
  return runRecovery(argc, argv, stderr);
}
