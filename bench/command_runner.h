// Runs one command as a child process with its standard output sent to a
// file, and measures its wall time and peak resident memory.
#ifndef KP2_BENCH_COMMAND_RUNNER_H
#define KP2_BENCH_COMMAND_RUNNER_H

#include <string>
#include <vector>

namespace kpbench {

struct CommandResult {
  bool started = false;
  int exitStatus = -1;  // when it exited
  int signal = 0;       // when a signal ended it
  double seconds = 0;   // wall time from fork to reaping
  long maxRssKiB = 0;   // the child's peak resident set
};

// Runs argv[0] (searched in PATH) with argv, standard input from the null
// device, standard output to stdoutPath (created or truncated, mode 0600) and
// standard error to stderrPath, without the environment variables named in
// unset. The child's peak memory includes the private memory of the caller
// at the fork, so callers keep their own small.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &stdoutPath,
                         const std::string &stderrPath, const std::vector<std::string> &unset);

// Runs every command of argvs at once, the k-th with standard output to
// outPaths[k] (standard error to errPath + "." + k), and waits for all. The
// time is from the first start to the last exit; the memory is the largest
// child's; the status is that of the first command that failed, if any.
CommandResult runCommandsAtOnce(const std::vector<std::vector<std::string>> &argvs,
                                const std::vector<std::string> &outPaths,
                                const std::string &errPath, const std::vector<std::string> &unset);

// Whether name is an executable: a path, or found in PATH.
bool findProgram(const std::string &name, std::string *found);

}  // namespace kpbench

#endif  // KP2_BENCH_COMMAND_RUNNER_H
