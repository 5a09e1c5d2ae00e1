// File checks and naming.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace kpak2 {

// compress() appends row 0 and refuses an input that already ends in one of these suffixes. Both
// tables share one index, so a new row needs an entry in each: "a.tkp2" matches row 2 and becomes
// "a.tar".
const Char *const zSuffix[SUFFIX_ROWS] = {".kp2", ".kp", ".tkp2", ".tkp"};
const Char *const unzSuffix[SUFFIX_ROWS] = {"", "", ".tar", ".tar"};

void copyFileName(Char *to, const Char *from) {
  if (std::strlen(from) > static_cast<std::size_t>(FILE_NAME_LEN)) {
    std::fprintf(stderr,
                 "kpak2: file name\n`%s'\n"
                 "is suspiciously (more than %d chars) long.\n"
                 "Try using a reasonable file name instead.  Sorry! :-)\n",
                 from, FILE_NAME_LEN);
    setExit(1);
    std::exit(exitValue);
  }
  std::strncpy(to, from, FILE_NAME_LEN);
  // strncpy adds no terminator when the name is exactly FILE_NAME_LEN long, so `to` must have room
  // for FILE_NAME_LEN + 1 characters.
  to[FILE_NAME_LEN] = '\0';
}

void pad(const Char *s) {
  Int32 len = static_cast<Int32>(std::strlen(s));
  if (len >= longestFileName) return;
  for (Int32 i = 1; i <= longestFileName - len; i++) std::fprintf(stderr, " ");
}

Bool fileExists(const Char *name) {
  // Without O_NONBLOCK, a FIFO with no writer would block the check forever
  // instead of being refused as not a normal file.
  int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return False;
  close(fd);
  return True;
}

FILE *fopen_output_safely(const Char *name, const char *mode) {
  // O_EXCL makes creation itself fail if the name has appeared since checkOutputAndLinks() looked.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, S_IWUSR | S_IRUSR);
  if (fd == -1) return nullptr;
  FILE *fp = fdopen(fd, mode);
  // A failed fdopen does not take over the descriptor, so it is closed here.
  if (fp == nullptr) close(fd);
  return fp;
}

bool isRegularFile(FILE *f) {
  int savedErrno = errno;
  struct stat st;
  int fd = fileno(f);
  bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  errno = savedErrno;
  return regular;
}

// lstat does not follow links, so a symbolic link counts as non-standard, as does a name that
// cannot be examined.
Bool notAStandardFile(const Char *name) {
  struct stat statBuf;
  if (lstat(name, &statBuf) != 0) return True;
  return S_ISREG(statBuf.st_mode) ? False : True;
}

Int32 countHardLinks(const Char *name) {
  struct stat statBuf;
  if (lstat(name, &statBuf) != 0) return 0;
  // The link count includes this name itself: a file with three names gives 2.
  return static_cast<Int32>(statBuf.st_nlink) - 1;
}

Bool isDirectory(const Char *name) {
  struct stat statBuf;
  if (stat(name, &statBuf) != 0) return False;
  return S_ISDIR(statBuf.st_mode) ? True : False;
}

// Fills the one shared fileMetaInfo that both applySaved functions read, so it must run before
// them.
void saveInputFileMetaInfo(const Char *srcName) {
  if (stat(srcName, &fileMetaInfo) != 0) ioError();
}

void applySavedFileAttrToOutputFile(int fd) {
  // The mask drops the file type bits: mode 0100644 becomes 0644.
  if (fchmod(fd, fileMetaInfo.st_mode & 07777) != 0) ioError();
  // Giving the file away is only possible with privileges; without them
  // the output simply stays ours.
  if (fchown(fd, fileMetaInfo.st_uid, fileMetaInfo.st_gid) != 0) {
  }
}

// Works by name and runs after the output is closed, since a later write would change the
// modification time again.
void applySavedTimeInfoToOutputFile(const Char *dstName) {
  struct utimbuf times;
  times.actime = fileMetaInfo.st_atime;
  times.modtime = fileMetaInfo.st_mtime;
  if (utime(dstName, &times) != 0) ioError();
}

Bool hasSuffix(const Char *s, const Char *suffix) {
  std::size_t ns = std::strlen(s);
  std::size_t nx = std::strlen(suffix);
  // Keeps the pointer below from starting before the string.
  if (ns < nx) return False;
  return std::strcmp(s + ns - nx, suffix) == 0 ? True : False;
}

Bool mapSuffix(Char *name, const Char *oldSuffix, const Char *newSuffix) {
  if (!hasSuffix(name, oldSuffix)) return False;
  // Cuts the name in place; the new suffix must fit in the caller's buffer.
  name[std::strlen(name) - std::strlen(oldSuffix)] = '\0';
  std::strcat(name, newSuffix);
  return True;
}

// Peeks by reading one byte and pushing it back, so it can block on a pipe. A read error also
// gives True; callers tell it apart with ferror.
Bool myfeof(FILE *f) {
  int c = std::fgetc(f);
  if (c == EOF) return True;
  std::ungetc(c, f);
  return False;
}

Bool checkOutputAndLinks() {
  if (srcMode == SRC_FILE_TO_FILE && fileExists(outName)) {
    if (forceOverwrite) {
      // A file that cannot be removed makes the exclusive creation fail.
      std::remove(outName);
    } else {
      std::fprintf(stderr, "%s: Output file %s already exists.\n", progName, outName);
      return False;
    }
  }
  if (srcMode == SRC_FILE_TO_FILE && !forceOverwrite) {
    Int32 n = countHardLinks(inName);
    if (n > 0) {
      std::fprintf(stderr, "%s: Input file %s has %d other link%s.\n", progName, inName, n,
                   n > 1 ? "s" : "");
      return False;
    }
  }
  return True;
}

Bool openFileToFile(FILE **inStr, FILE **outStr) {
  *inStr = std::fopen(inName, "rb");
  *outStr = fopen_output_safely(outName, "wb");
  // Checked before the input because errno now belongs to the later call, the output's creation.
  // If both failed, only this message appears.
  if (*outStr == nullptr) {
    std::fprintf(stderr, "%s: Can't create output file %s: %s.\n", progName, outName,
                 std::strerror(errno));
    if (*inStr != nullptr) std::fclose(*inStr);
    return False;
  }
  if (*inStr == nullptr) {
    std::fprintf(stderr, "%s: Can't open input file %s: %s.\n", progName, inName,
                 std::strerror(errno));
    std::fclose(*outStr);
    return False;
  }
  return True;
}

}  // namespace kpak2
