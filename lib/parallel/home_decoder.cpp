// A worker's own decoder state, lent to the blocks it decodes from the start.
#include "home_decoder.h"

#include <utility>

void enterHome(BlockJob *job, DState **home, int worker) {
  if (!job->fresh) return;
  job->fresh = false;
  DState *given = job->ds;
  DState *own = *home;
  own->diag = &job->diag;
  blockDecodeReset(own, &job->io, given->blockSize100k, given->smallDecompress, given->verbosity,
                   job->startBuff, job->startLive);
  job->ds = own;
  *home = given;
  job->home = worker;
}

void leaveHome(BlockJob *job, DState **home, int worker) {
  if (job->home != worker || keepsDecoder(job)) return;
  std::swap(job->ds, *home);
  job->home = -1;
}
