// Usage, licence and obsolete-option texts, all on standard error.
#include "usage.h"

#include <cstdio>

#include "kplib.h"

namespace kpak2 {

// Prints fixed texts with the library's version or the program's name filled in. None of the
// functions here exits or changes the program's settings, so what happens after a text is printed
// is up to the caller. Standard error keeps the texts out of standard output, which may be
// carrying compressed or decompressed data.
void usage(const Char *fullProgName) {
  // The version fills the first %s and the program name the second, in the order of the arguments
  // at the end. The thread default quoted in the text has to stay in step with numThreads, which
  // initProgramState sets to 0.
  std::fprintf(stderr,
               "kpak2, a block-sorting file compressor.  Version %s.\n"
               "\n"
               "   usage: %s [flags and input files in any order]\n"
               "\n"
               "   -h --help           print this message\n"
               "   -d --decompress     force decompression\n"
               "   -z --compress       force compression\n"
               "   -k --keep           keep (don't delete) input files\n"
               "   -f --force          overwrite existing output files\n"
               "   -t --test           test compressed file integrity\n"
               "   --list              list the streams and blocks of compressed files\n"
               "   -c --stdout         output to standard out\n"
               "   -q --quiet          suppress noncritical error messages\n"
               "   -v --verbose        be verbose (a 2nd -v gives more)\n"
               "   -L --license        display software version & license\n"
               "   -V --version        display software version & license\n"
               "   -s --small          use less memory (at most 2500k)\n"
               "   -1 .. -9            set block size to 100k .. 900k\n"
               "   --fast              alias for -1\n"
               "   --best              alias for -9\n"
               "   --threads=N         use N threads (default 0: every processor)\n"
               "\n"
               "   If invoked as `kpak2', default action is to compress.\n"
               "              as `unkpak2',  default action is to decompress.\n"
               "              as `kpcat', default action is to decompress to stdout.\n"
               "\n"
               "   If no file names are given, kpak2 compresses or decompresses\n"
               "   from standard input to standard output.  You can combine\n"
               "   short flags, so `-v -4' means the same as -v4 or -4v, &c.\n"
               "\n",
               KP2_kplibVersion(), fullProgName);
}

// Needs no program name, as the text has a single %s, for the version. That comes from the same
// call as in usage, so both texts name the same one.
void license() {
  std::fprintf(stderr,
               "kpak2, a block-sorting file compressor.  Version %s.\n"
               "   \n"
               "   Copyright (C) the kp2 developers.\n"
               "   \n"
               "   This program is free software; you may use, copy, modify and\n"
               "   redistribute it under the terms given in the LICENSE file that\n"
               "   comes with this distribution.\n"
               "   \n"
               "   It is distributed in the hope that it will be useful, but\n"
               "   WITHOUT ANY WARRANTY; not even the implied warranty of\n"
               "   MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n"
               "   \n",
               KP2_kplibVersion());
}

// Names the program through the global progName instead of a parameter, so until that buffer is
// filled the line starts with an empty name. It only warns and returns; acting on the option or
// skipping it is left to the caller.
void redundant(const Char *flag) {
  std::fprintf(stderr, "%s: %s is redundant in versions 0.9.5 and above\n", progName, flag);
}

}  // namespace kpak2
