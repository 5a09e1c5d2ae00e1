// The library frame: configuration check, the version query and the
// internal-error reporter.
#include <cstdio>
#include <cstdlib>

#include "api/config_check.h"
#include "common/internal_error.h"
#include "common/types.h"
#include "kplib.h"

// Holds three independent helpers: a size check on the integer types that yields 1 or 0, the
// version text, and a reporter that prints an internal error and ends the process.
int kp_config_ok() {
  // A 0 from here makes KP2_kpDecompressInit return KP_CONFIG_ERROR before it touches the stream
  // record.
  if (sizeof(Int32) != 4) return 0;
  if (sizeof(Int16) != 2) return 0;
  if (sizeof(Char) != 1) return 0;
  return 1;
}

// KP2_VERSION, the project's version, comes from the build; the date is
// part of the fixed text.
extern "C" KP_API const char *KP2_kplibVersion(void) {
  // The two literals are joined at compile time, so KP2_VERSION must itself be a string literal.
  // The result has static storage and must not be freed.
  return KP2_VERSION ", 6-Sept-2010";
}

// Never returns to its caller, so code after a failed assertion does not run. The message goes to
// stderr whatever the stream's verbosity.
extern "C" KP_API void KP2_kp__AssertH__fail(int errcode) {
  std::fprintf(stderr,
               "\n\nkpak2/libkpak2: internal error number %d.\n"
               "This is a bug in kpak2/libkpak2, %s.\n"
               "Please report it to me at: kp2-maintainers@users.invalid.  If this happened\n"
               "when you were using some program which uses libkpak2 as a\n"
               "component, you should also report this bug to the author(s)\n"
               "of that program.  Please make an effort to report this bug;\n"
               "timely and accurate bug reports eventually lead to higher\n"
               "quality software.  Thanks.  The kp2 maintainers, 20 December 2026.\n\n",
               errcode, KP2_kplibVersion());
  // Error 1007 gets a second text after the general one, as it may come from faulty memory rather
  // than from the library.
  if (errcode == 1007) {
    std::fprintf(stderr,
                 "\n*** A special note about internal error number 1007 ***\n"
                 "\n"
                 "Experience suggests that a common cause of i.e. 1007\n"
                 "is unreliable memory or other hardware.  The 1007 assertion\n"
                 "just happens to cross-check the results of huge numbers of\n"
                 "memory reads/writes, and so acts (unintendedly) as a stress\n"
                 "test of your memory system.\n"
                 "\n"
                 "I suggest the following: try compressing the file again,\n"
                 "possibly monitoring progress in detail with the -vv flag.\n"
                 "\n"
                 "* If the error cannot be reproduced, and/or happens at different\n"
                 "  points in compression, you may have a flaky memory system.\n"
                 "  Try a memory-test program.\n"
                 "\n"
                 "* If the error can be repeatably reproduced, this is a bug in\n"
                 "  kpak2, and I would very much like to hear about it.  Please\n"
                 "  let me know, and, ideally, save a copy of the file causing the\n"
                 "  problem -- without which I will be unable to investigate it.\n"
                 "\n");
  }
  // This ends the whole host program with status 3, so the application gets no error code. Being
  // exit and not abort, it still runs atexit handlers and flushes open stdio streams.
  std::exit(3);
}
