/*
 * Runs a shell script that does the real work on the cluster. The constructor runs its "up" step
 * and keeps the outcome for Ready and Failure; later steps name the same directory, and the
 * destructor runs "down" even when the set-up failed.
 */
#include "support/gluster_cluster.h"

#include <unistd.h>

#include "support/spawn.h"

namespace telmor::test {
namespace {

const std::string kScript = std::string(TELMOR_SOURCE_DIR) + "/tests/support/gluster_cluster.sh";
constexpr int kSetUpMs = 120000;
constexpr int kStepMs = 30000;

Spawned RunScript(const std::vector<std::string>& args, int timeout_ms) {
  std::vector<std::string> all = {kScript};
  all.insert(all.end(), args.begin(), args.end());
  // The script is an argument to the shell, so it needs no execute permission of its own.
  return SpawnAndWait("/bin/sh", all, "", {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, timeout_ms);
}

}  // namespace

std::string GlusterCluster::Unavailable() {
  // The checks stop at the first obstacle, so the text names one reason even if several apply.
  if (geteuid() != 0) return "GlusterFS test skipped: it needs root (network namespaces and FUSE mounts)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "GlusterFS test skipped: no /dev/fuse on this machine";
  for (const char* p : {"/usr/sbin/glusterd", "/usr/sbin/glusterfs", "/usr/sbin/gluster"})
    if (access(p, X_OK) != 0)
      return std::string("GlusterFS test skipped: ") + p + " is missing (packages glusterfs-server, glusterfs-client)";
  for (const char* p : {"/usr/sbin/ip", "/usr/bin/nsenter"})
    if (access(p, X_OK) != 0) return std::string("GlusterFS test skipped: ") + p + " is missing";
  return {};
}

// The process id in the path keeps test processes that run side by side apart; one process should
// hold one cluster at a time.
GlusterCluster::GlusterCluster(int lifetime_s) : dir_("/tmp/telmor-gluster/" + std::to_string(getpid())) {
  const Spawned s = RunScript({"up", dir_, std::to_string(getpid()), std::to_string(lifetime_s)}, kSetUpMs);
  ready_ = s.code == 0;
  if (!ready_) failure_ = "set-up ended with " + std::to_string(s.code) + ":\n" + s.output;
}

GlusterCluster::~GlusterCluster() { RunScript({"down", dir_}, kSetUpMs); }

std::string GlusterCluster::Mount(int client) const { return dir_ + "/m" + std::to_string(client); }

void GlusterCluster::AbortClients() { RunScript({"abort", dir_}, kStepMs); }

bool GlusterCluster::KillClient(int client) {
  return RunScript({"kill-client", dir_, std::to_string(client)}, kStepMs).code == 0;
}

}  // namespace telmor::test
