// A BBS whose nodes run on several computers and share its files from one
// volume, reached at a different path on each: the home directory, the
// message bases and every node's door directory lie on the volume, and node
// n works through the mount path given for it. Callers CALLER 1 to CALLER n,
// each at his own node with its own door directory (NODEn: CONFIG.SL2,
// TELMOR.CFG, TELMOR.USR and the download and upload directories DL and UL
// inside it); the subboards GENERAL, TECH and MAIL, whose bases all nodes
// share. Host paths are written on drive C:, which each node maps to the
// home directory as its own mount shows it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace telmor::test {

class SharedVolumeBbs {
 public:
  // Lays the BBS out in `dir` under mounts[0]; node n (1..mounts_of_nodes
  // .size()) then works through mounts_of_nodes[n - 1].
  SharedVolumeBbs(const std::string& dir, std::vector<std::string> mounts_of_nodes);

  int Nodes() const { return static_cast<int>(mounts_.size()); }
  std::string Home(int node) const { return Root(node) + "/BBS"; }
  std::string NodeDir(int node) const { return Root(node) + "/NODE" + std::to_string(node); }
  std::string UploadDir(int node) const { return NodeDir(node) + "/UL"; }
  std::string DownloadDir(int node) const { return NodeDir(node) + "/DL"; }
  std::string Base(int node, const std::string& board) const { return Home(node) + "/MSGS/" + board; }
  int Conference(const std::string& board) const;
  // The environment the resident host gives the door on that node.
  std::map<std::string, std::string> Env(int node) const;
  static std::string Caller(int node) { return "CALLER " + std::to_string(node); }
  static const std::vector<std::string>& Boards();

 private:
  std::string Root(int node) const { return mounts_[static_cast<size_t>(node - 1)] + "/" + dir_; }
  std::string dir_;
  std::vector<std::string> mounts_;
};

// The subjects of the live messages of a base and how often each occurs,
// read from its header file as it lies, without a lock.
std::map<std::string, int> LiveSubjects(const std::string& stem);

}  // namespace telmor::test
