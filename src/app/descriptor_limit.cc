#include "app/descriptor_limit.h"

#include <sys/resource.h>

namespace vessard {

void raiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // Any process may raise its soft limit up to the hard one; should the kernel still refuse
  // (a hard limit above what it accepts now), the soft limit stays as it was.
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vessard
