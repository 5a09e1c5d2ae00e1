// Texts the program prints about itself.
#ifndef KPAK2_USAGE_H
#define KPAK2_USAGE_H

#include "state.h"

namespace kpak2 {

void usage(const Char *fullProgName);
void license();
void redundant(const Char *flag);

}  // namespace kpak2

#endif  // KPAK2_USAGE_H
