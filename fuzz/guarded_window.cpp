// Exact-size windows in poisoned areas; see guarded_window.h.
#include "guarded_window.h"

#include <cstring>

#include "sanitizer_poison.h"

namespace {

// Poisoned bytes before and after every window.
constexpr std::size_t kFront = 64;
constexpr std::size_t kBack = 64;

}  // namespace

GuardedWindow::~GuardedWindow() {
  for (Area &a : areas_)
    if (a.bytes) unpoisonBytes(a.bytes.get(), a.size);
}

char *GuardedWindow::open(std::size_t len) {
  close();
  Area &a = areas_[next_];
  next_ ^= 1;
  if (kFront + len + kBack > a.size) {
    if (a.bytes) unpoisonBytes(a.bytes.get(), a.size);
    std::size_t size = kFront + len + kBack;
    if (size < 2 * a.size) size = 2 * a.size;
    a.bytes.reset(new char[size]);
    a.size = size;
    poisonBytes(a.bytes.get(), a.size);
  }
  // The area comes from new[], so the window starts 16-aligned, as a heap
  // block would.
  open_ = a.bytes.get() + kFront;
  openLen_ = len;
  unpoisonBytes(open_, openLen_);
  if (len > 0) std::memset(open_, 0xBE, len);
  return open_;
}

void GuardedWindow::close() {
  if (open_ != nullptr) poisonBytes(open_, openLen_);
  open_ = nullptr;
  openLen_ = 0;
}
