// Allocation of the compression workspace.
#include "compress/workspace.h"

namespace {

// Skips null pointers so that it can also clean up after a partly failed allocation; the record
// itself is left to the caller.
void freeArrays(kp_stream *hooks, EState *s) {
  if (s->arr1 != nullptr) hooks->kpfree(hooks->opaque, s->arr1);
  if (s->arr2 != nullptr) hooks->kpfree(hooks->opaque, s->arr2);
  if (s->ftab != nullptr) hooks->kpfree(hooks->opaque, s->ftab);
}

}  // namespace

EState *newCompressWorkspace(kp_stream *hooks, Int32 blockSize100k) {
  EState *s = static_cast<EState *>(hooks->kpalloc(hooks->opaque, sizeof(EState), 1));
  if (s == nullptr) return nullptr;

  Int32 n = blockCapacity(blockSize100k);
  s->arr1 = static_cast<UInt32 *>(hooks->kpalloc(hooks->opaque, n * Int32(sizeof(UInt32)), 1));
  s->arr2 =
      static_cast<UInt32 *>(hooks->kpalloc(hooks->opaque, (n + 34) * Int32(sizeof(UInt32)), 1));
  s->ftab = static_cast<UInt32 *>(hooks->kpalloc(hooks->opaque, 65537 * Int32(sizeof(UInt32)), 1));

  // All three pointers have been assigned by now, whichever requests failed, so freeArrays never
  // reads an unset field.
  if (s->arr1 == nullptr || s->arr2 == nullptr || s->ftab == nullptr) {
    freeArrays(hooks, s);
    hooks->kpfree(hooks->opaque, s);
    return nullptr;
  }

  s->blockSize100k = blockSize100k;
  s->nblockMAX = blockFillLimit(blockSize100k);
  s->block = reinterpret_cast<UChar *>(s->arr2);
  // Shares arr1 with ptr: writing mtfv[6] and mtfv[7] overwrites ptr[3]. These views own nothing
  // and must not be freed.
  s->mtfv = reinterpret_cast<UInt16 *>(s->arr1);
  s->zbits = nullptr;
  s->ptr = s->arr1;
  return s;
}

// The record goes last because the array pointers are read from it; s must not be null.
void freeCompressWorkspace(kp_stream *hooks, EState *s) {
  freeArrays(hooks, s);
  hooks->kpfree(hooks->opaque, s);
}
