// The size of the buffers the file operations move data through.
#ifndef KPAK2_CHUNK_H
#define KPAK2_CHUNK_H

namespace kpak2 {

// Also the most bytes kept from past the end of one stream for the next.
constexpr int kChunk = 5000;

}  // namespace kpak2

#endif  // KPAK2_CHUNK_H
