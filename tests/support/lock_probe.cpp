/*
 * Tests for a lock by trying to take it without waiting, and releases it again if granted.
 */
#include "support/lock_probe.h"

#include <fcntl.h>

namespace telmor::test {

bool HeaderLocked(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 12;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return true;
  fl.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &fl);
  return false;
}

}  // namespace telmor::test
