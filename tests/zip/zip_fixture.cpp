/*
 * Runs programs in a child process, builds ZIP archives in memory and lists directories in a form
 * that tests can compare with ==. The bytes from MakeZip can go to LocalHeaderOffset and
 * CentralHeaderOffset, whose results tell a test where to patch. A failed setup step in the parent
 * throws std::runtime_error, while trouble in the child comes back as an exit code in RunResult.
 * The functions share no state.
 */
#include "zip/zip_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support/scratch.h"

namespace telmor::test {

RunResult RunIn(const std::string& dir, const std::vector<std::string>& argv, long file_size_limit) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fd[1], 1);
    dup2(pipe_fd[1], 2);
    close(pipe_fd[0]);
    close(pipe_fd[1]);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // The child leaves by _exit so that exit handlers and buffered output copied from the test
    // process do not run twice. 126 means the setup failed, 127 that the program could not be
    // started.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (file_size_limit > 0) {
      // An ignored signal stays ignored across exec, so the program sees a failed write instead of
      // being killed.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent holds a write end, read would never report the end of the output. Reading
  // comes before waitpid, since a child blocked on a full pipe would never exit.
  close(pipe_fd[1]);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string MakeZip(const std::vector<FixtureMember>& members) {
  ScratchDir dir;
  std::string path = dir / "fixture.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const FixtureMember& m : members) {
    // libzip does not copy the buffer; it reads it in zip_close, so `members` has to live until
    // then.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t i = src ? zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW) : -1;
    if (i < 0) throw std::runtime_error("zip_file_add failed: " + m.name);
    if (m.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    if (m.unix_mode) {
      // The Unix mode sits in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF and becomes 0xA1FF0000.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                       m.unix_mode << 16);
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return ReadFile(path);
}

size_t LocalHeaderOffset(const std::string& zip) {
  size_t p = zip.find(std::string("PK\x03\x04", 4));
  if (p == std::string::npos) throw std::runtime_error("no local header");
  return p;
}

size_t CentralHeaderOffset(const std::string& zip) {
  size_t p = zip.find(std::string("PK\x01\x02", 4));
  if (p == std::string::npos) throw std::runtime_error("no central header");
  return p;
}

std::set<std::string> ListTree(const std::string& root, const std::string& except) {
  namespace fs = std::filesystem;
  std::set<std::string> out;
  auto it = fs::recursive_directory_iterator(root);
  for (auto e = fs::begin(it); e != fs::end(it); ++e) {
    std::string rel = fs::relative(e->path(), root).string();
    // is_directory follows links, so a link to a directory has to be ruled out separately; it is
    // listed without a slash.
    bool is_dir = e->is_directory() && !e->is_symlink();
    if (!except.empty() && rel == except) {
      // This must happen before the iterator advances, or it would already have entered `except`.
      e.disable_recursion_pending();
      continue;
    }
    out.insert(is_dir ? rel + "/" : rel);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DirectoryContents(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.is_symlink() || !e.is_regular_file()) {
      out.emplace_back(name, "<not a regular file>");
    } else {
      out.emplace_back(name, ReadFile(e.path().string()));
    }
  }
  // Directory order is unspecified; sorting makes results comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace telmor::test
