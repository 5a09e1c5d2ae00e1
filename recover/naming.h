// Names of the output files: recNNNNN put before the input's base name, next
// to the input.
#ifndef KP2_RECOVER_NAMING_H
#define KP2_RECOVER_NAMING_H

#include <string>

#include "recover_types.h"

// True when name is longer than 4 characters and ends in ".kp2".
bool endsInKp2(const std::string &name);

// The output name for recorded block number blockNo (from 1).
std::string outputName(const std::string &inFileName, Int32 blockNo);

#endif  // KP2_RECOVER_NAMING_H
