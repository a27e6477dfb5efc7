// Whether another process holds a shared file's header region (its first
// 12 bytes, where every writer of the base takes its lock), seen through a
// descriptor of the test's own.
#pragma once

namespace telmor::test {

// True when another open file description holds the region: the probe's
// own lock is refused. A granted probe is given back at once.
bool HeaderLocked(int fd);

}  // namespace telmor::test
