// A message line assembled on the stack and written to standard error with
// one write call. It allocates nothing and calls no stdio function, so the
// signal handlers may use it.
#ifndef KPAK2_ERRLINE_H
#define KPAK2_ERRLINE_H

#include <cstddef>

namespace kpak2 {

class ErrLine {
 public:
  ErrLine &add(const char *s);
  ErrLine &addInt(long v);
  // Writes what was collected and empties the line.
  void send();

 private:
  static constexpr std::size_t kCapacity = 4096;
  char buf_[kCapacity];
  std::size_t len_ = 0;
};

}  // namespace kpak2

#endif  // KPAK2_ERRLINE_H
