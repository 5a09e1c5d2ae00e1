// The names and the message stream of one recovery run.
#ifndef KP2_RECOVER_SESSION_H
#define KP2_RECOVER_SESSION_H

#include <cstdio>
#include <string>

struct RecoverSession {
  std::string progName;     // argument 0, printed unchanged in messages
  std::string inFileName;   // the damaged file
  std::string outFileName;  // the output being written
  std::FILE *log;           // where every message goes (standard error in the program)
};

#endif  // KP2_RECOVER_SESSION_H
