// One run of the recovery tool: start-up, first pass, decision, second pass.
#ifndef KP2_RECOVER_RECOVER_H
#define KP2_RECOVER_RECOVER_H

#include <cstdio>

#include "session.h"

// Checks the arguments, fills the session and opens the input; prints the
// banner first. Gives up with a message on every failure.
std::FILE *startUp(RecoverSession &s, int argc, char **argv);

// Runs the whole tool with its messages on log; returns the exit status.
int runRecovery(int argc, char **argv, std::FILE *log);

#endif  // KP2_RECOVER_RECOVER_H
