// A GlusterFS volume served and mounted on this machine for tests and
// benchmarks of nodes on several computers: the server and two FUSE clients
// in network namespaces of their own (gluster_cluster.sh beside this file
// stands them up). Mount(1) and Mount(2) reach the one volume through the two
// clients. The destructor tears everything down, whatever happened; a run
// killed before it could is cleaned up by the next one.
#pragma once

#include <string>

namespace telmor::test {

class GlusterCluster {
 public:
  // Why the volume cannot be stood up on this machine (not root, no FUSE
  // device, GlusterFS or the network tools not installed); empty when it can.
  static std::string Unavailable();

  // After `lifetime_s` the mounts are cut off (AbortClients), whatever the
  // owner is doing: a bound on any run that the volume stops answering.
  explicit GlusterCluster(int lifetime_s = 600);
  ~GlusterCluster();
  GlusterCluster(const GlusterCluster&) = delete;
  GlusterCluster& operator=(const GlusterCluster&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Failure() const { return failure_; }  // what the set-up printed when not ready
  std::string Mount(int client) const;                    // client 1 or 2
  // SIGKILL to the client's FUSE process: its mount answers no more and the
  // server drops its locks when the connection ends.
  bool KillClient(int client);
  // Cuts both mounts off: every request waiting on the volume fails at once,
  // so that a process stuck in one (which not even SIGKILL ends) goes.
  void AbortClients();

 private:
  std::string dir_;
  bool ready_ = false;
  std::string failure_;
};

}  // namespace telmor::test
