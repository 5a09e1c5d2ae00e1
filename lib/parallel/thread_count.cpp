// Counting the processors a stream may use: the affinity mask and the cgroup
// CPU quota (version 2 "cpu.max", or version 1 "cpu.cfs_quota_us").
#include "thread_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads a small text file into buf; false if it cannot be read.
bool readSmallFile(const char *path, char *buf, int cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, size_t(cap - 1));
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
  }
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Processors a quota of quota per period allows, rounded up; 0 if unlimited.
int quotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  long long n = (quota + period - 1) / period;
  return n > 0 ? int(n < 1 << 20 ? n : 1 << 20) : 1;
}

int cgroupQuota() {
  char buf[128];
  if (readSmallFile("/sys/fs/cgroup/cpu.max", buf, sizeof buf)) {
    if (std::strncmp(buf, "max", 3) == 0) return 0;
    long long quota = 0, period = 0;
    if (std::sscanf(buf, "%lld %lld", &quota, &period) == 2) return quotaProcessors(quota, period);
    return 0;
  }
  char per[64];
  if (readSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", buf, sizeof buf) &&
      readSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us", per, sizeof per))
    return quotaProcessors(std::atoll(buf), std::atoll(per));
  return 0;
}

}  // namespace

int availableProcessors() {
  // Looking for quota files that may not exist must not leave a stale errno
  // for callers that report it later.
  int savedErrno = errno;
  int n = affinityCount();
  int q = cgroupQuota();
  if (q > 0 && q < n) n = q;
  errno = savedErrno;
  return n;
}

int resolveThreadCount(int nThreads) {
  int n = nThreads == 0 ? availableProcessors() : nThreads;
  return n > KP_MAX_THREADS ? KP_MAX_THREADS : n;
}
