// Each worker's own decoder state. A block that a worker decodes from its
// start is parsed in the worker's own state, whose block arrays its cache
// still holds from the worker's last block, rather than in the state the
// caller's thread gave the job, which another worker may have used last; the
// job's state waits meanwhile in the worker's place, and the two change
// places back once the block no longer needs one. Which state a job holds
// thus changes only on the worker that runs it, and never what it decodes.
#ifndef KP_HOME_DECODER_H
#define KP_HOME_DECODER_H

#include "block_job.h"
#include "decompress/decode_state.h"

// Before worker `worker` runs the job: a job no thread has run yet takes
// the state at *home, set up as its own was.
void enterHome(BlockJob *job, DState **home, int worker);

// After the worker has run it: a job that took the worker's state and no
// longer needs one gives it back for the state it was given.
void leaveHome(BlockJob *job, DState **home, int worker);

#endif  // KP_HOME_DECODER_H
