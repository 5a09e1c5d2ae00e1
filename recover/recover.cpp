/*
 * Runs the tool from argument check to exit status. The file opened by startUp passes to a
 * BitStream, which findBlockBoundaries reads and closes while filling the tables that
 * writeRecordedBlocks then works from. A failure in any step arrives as RecoveryFailed and becomes
 * status 1.
 */
#include "recover.h"

#include <cstring>

#include "bitstream.h"
#include "boundaries.h"
#include "report.h"
#include "split.h"

std::FILE *startUp(RecoverSession &s, int argc, char **argv) {
  // An empty argument vector still gets a name to print.
  s.progName = argc > 0 && argv[0] ? argv[0] : "kpak2recover";
  s.inFileName.clear();
  s.outFileName.clear();
  const char *prog = s.progName.c_str();

  std::fprintf(s.log,
               "kpak2recover " KP2_RECOVER_VERSION ": extracts blocks from damaged .kp2 files.\n");
  if (argc != 2) {
    // Bit positions are 64-bit, so there is no size restriction to add here.
    std::fprintf(s.log, "%s: usage is `%s damaged_file_name'.\n", prog, prog);
    giveUp();
  }
  std::size_t len = std::strlen(argv[1]);
  if (len >= KP_MAX_NAME_LEN) {
    std::fprintf(s.log, "%s: supplied filename is suspiciously (>= %d chars) long.  Bye!\n", prog,
                 static_cast<int>(len));
    giveUp();
  }
  s.inFileName = argv[1];
  std::FILE *in = std::fopen(s.inFileName.c_str(), "rb");
  if (!in) {
    std::fprintf(s.log, "%s: can't read `%s'\n", prog, s.inFileName.c_str());
    giveUp();
  }
  return in;
}

int runRecovery(int argc, char **argv, std::FILE *log) {
  RecoverSession s;
  // Must be set before startUp, which prints the banner to it.
  s.log = log;
  try {
    // The stream keeps a pointer to s, so s is declared outside the try block and outlives it.
    BitStream bs = bsOpenReadStream(s, startUp(s, argc, argv));
    std::fprintf(log, "%s: searching for block boundaries ...\n", s.progName.c_str());
    BlockTables t = allocBlockTables(s);
    findBlockBoundaries(s, bs, t);

    // Only recorded stretches count, so an input whose magics all lie too close together ends here
    // as well.
    if (t.rbCtr == 0) {
      std::fprintf(log, "%s: sorry, I couldn't find any block boundaries.\n", s.progName.c_str());
      return 1;
    }
    std::fprintf(log, "%s: splitting into blocks\n", s.progName.c_str());
    writeRecordedBlocks(s, t);

    std::fprintf(log, "%s: finished\n", s.progName.c_str());
    return 0;
  } catch (const RecoveryFailed &) {
    return 1;
  }
}
