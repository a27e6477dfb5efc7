#include "platform/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base_name.h"
#include "platform/bytes.h"

namespace telmor {

namespace {

// End-of-central-directory record, the last record of every ZIP archive:
//   0  u32  signature 06054B50h ("PK\5\6")
//  20  u16  length of the archive comment that follows the record
//  22       comment
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kEndCommentLength = 20;
constexpr size_t kMaxCommentLength = 0xFFFF;

// An XMODEM receiver pads the file with 1Ah to its block size: 127 bytes at
// most for 128-byte blocks, 1023 for 1K blocks.
constexpr uint8_t kPadByte = 0x1A;
constexpr size_t kMaxPadding = 1023;

// The archive file itself is read whole; one bigger than the unpacked limit
// (plus room for headers) cannot be a reply we would unpack.
constexpr uint64_t kMaxArchiveFile = kZipMaxTotalSize + (1u << 20);

constexpr size_t kChunk = 64 * 1024;

// The archive's length without trailing padding: when the file ends in 1Ah
// bytes that lie after a complete end record and its comment, they are cut.
size_t length_without_padding(std::span<const uint8_t> b) {
  size_t n = b.size();
  if (n < kEndRecordSize || b[n - 1] != kPadByte) return n;
  size_t lowest = n > kEndRecordSize + kMaxCommentLength + kMaxPadding
                      ? n - (kEndRecordSize + kMaxCommentLength + kMaxPadding)
                      : 0;
  for (size_t p = n - kEndRecordSize + 1; p-- > lowest;) {
    if (GetU32(b, p) != kEndSignature) continue;
    size_t end = p + kEndRecordSize + GetU16(b, p + kEndCommentLength);
    if (end > n || n - end > kMaxPadding) continue;
    bool padding = true;
    for (size_t i = end; i < n && padding; ++i) padding = b[i] == kPadByte;
    if (padding) return end;
  }
  return n;
}

int status_from_libzip(int ze) {
  switch (ze) {
    case ZIP_ER_NOZIP:
      return kZipNotArchive;
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return kZipUnsupported;
    default:
      return kZipDamaged;
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Absolute ("/x", "\x", "C:x") or climbing ("..") anywhere in the name.
bool is_unsafe_path(std::string_view name) {
  if (name.empty() || is_separator(name[0])) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t stop = start;
    while (stop < name.size() && !is_separator(name[stop])) ++stop;
    if (name.substr(start, stop - start) == "..") return true;
    start = stop + 1;
  }
  return false;
}

// Why a member is not unpacked, or nullptr when it is.
const char* skip_reason(zip_t* za, zip_uint64_t index, std::string_view name, std::string* base) {
  if (!name.empty() && is_separator(name.back())) return "directory";
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
    if (attributes & 0x10) return "directory";  // the DOS attribute byte
    if (opsys == ZIP_OPSYS_UNIX) {
      mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      if (type == S_IFDIR) return "directory";
      if (type == S_IFLNK) return "link";
      if (type != 0 && type != S_IFREG) return "special file";
    }
  }
  if (is_unsafe_path(name)) return "unsafe name";
  *base = BaseName(name);
  if (base->empty()) return "unsafe name";
  if (IsDosDeviceName(*base)) return "device name";
  return nullptr;
}

struct Member {
  zip_uint64_t index;
  std::string name;
  std::string base;
  uint64_t size;
};

class Extractor {
 public:
  Extractor(zip_t* za, int dir_fd, ZipReport* report) : za_(za), dir_(dir_fd), report_(report) {}

  int Run() {
    zip_int64_t count = zip_get_num_entries(za_, 0);
    if (count < 0) return Fail(kZipDamaged, "damaged central directory");
    if (count == 0) return Fail(kZipNoMember, "no member in archive");
    std::vector<Member> members;
    uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za_, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
          !(st.valid & ZIP_STAT_SIZE)) {
        return Fail(kZipDamaged, "damaged central directory");
      }
      std::string name = st.name;
      std::string base;
      if (const char* why = skip_reason(za_, i, name, &base)) {
        report_->skipped.push_back({name, why});
        continue;
      }
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return Fail(kZipUnsupported, name + ": encrypted");
      }
      if (!(st.valid & ZIP_STAT_COMP_METHOD) || !zip_compression_method_supported(st.comp_method, 0)) {
        return Fail(kZipUnsupported, name + ": compression method not supported");
      }
      if (st.size > kZipMaxMemberSize) return Fail(kZipMemberTooLarge, name + ": over 32 MiB unpacked");
      total += st.size;
      if (total > kZipMaxTotalSize) return Fail(kZipArchiveTooLarge, "over 64 MiB unpacked in all");
      members.push_back({i, std::move(name), std::move(base), st.size});
    }
    for (const Member& m : members) {
      int status = Extract(m);
      if (status != kZipOk) return status;
    }
    return kZipOk;
  }

 private:
  int Fail(int status, std::string detail) {
    report_->detail = std::move(detail);
    return status;
  }

  int Extract(const Member& m) {
    // O_EXCL never opens an existing name, and with O_CREAT it refuses a
    // symbolic link without following it; O_NOFOLLOW says so once more.
    int fd = openat(dir_, m.base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        report_->skipped.push_back({m.name, "exists"});
        return kZipOk;
      }
      return Fail(kZipWriteFailed, m.base + ": " + std::strerror(errno));
    }
    int status = Copy(m, fd);
    if (close(fd) != 0 && status == kZipOk) {
      status = Fail(kZipWriteFailed, m.base + ": " + std::strerror(errno));
    }
    if (status != kZipOk) {
      unlinkat(dir_, m.base.c_str(), 0);
      return status;
    }
    report_->extracted.push_back(m.base);
    return kZipOk;
  }

  int Copy(const Member& m, int fd) {
    zip_file_t* zf = zip_fopen_index(za_, m.index, 0);
    if (!zf) {
      int ze = zip_error_code_zip(zip_get_error(za_));
      return Fail(status_from_libzip(ze), m.name + ": " + zip_strerror(za_));
    }
    std::vector<char> buffer(kChunk);
    uint64_t done = 0;
    int status = kZipOk;
    for (;;) {
      // Never unpack more than one byte past the declared size, whatever
      // the compressed data would expand to.
      uint64_t want = std::min<uint64_t>(kChunk, m.size - done + 1);
      zip_int64_t n = zip_fread(zf, buffer.data(), want);
      if (n < 0) {
        int ze = zip_error_code_zip(zip_file_get_error(zf));
        status = Fail(status_from_libzip(ze), m.name + ": " + zip_file_strerror(zf));
        break;
      }
      if (n == 0) break;
      done += static_cast<uint64_t>(n);
      if (done > m.size) {
        status = Fail(kZipDamaged, m.name + ": longer than its recorded size");
        break;
      }
      if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
        status = Fail(kZipWriteFailed, m.base + ": " + std::strerror(errno));
        break;
      }
    }
    if (status == kZipOk && done != m.size) status = Fail(kZipDamaged, m.name + ": shorter than its recorded size");
    zip_fclose(zf);
    return status;
  }

  static bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  zip_t* za_;
  int dir_;
  ZipReport* report_;
};

}  // namespace

int ZipExtractBytes(const std::string& bytes, const std::string& target_dir, ZipReport* report) {
  ZipReport local;
  if (!report) report = &local;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  size_t length = length_without_padding(data);
  // Below the size of an end record nothing can be an archive; libzip would
  // take an empty source for a new, empty archive.
  if (length < kEndRecordSize) {
    report->detail = "not a ZIP archive";
    return kZipNotArchive;
  }
  if (length > kMaxArchiveFile) {
    report->detail = "archive file over 64 MiB";
    return kZipArchiveTooLarge;
  }
  int dir_fd = open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    report->detail = target_dir + ": " + std::strerror(errno);
    return kZipWriteFailed;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), length, 0, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  int status;
  if (!za) {
    if (source) zip_source_free(source);
    status = status_from_libzip(zip_error_code_zip(&error));
    report->detail = zip_error_strerror(&error);
  } else {
    status = Extractor(za, dir_fd, report).Run();
    zip_discard(za);
  }
  zip_error_fini(&error);
  close(dir_fd);
  return status;
}

int ZipExtractAll(const std::string& archive, const std::string& target_dir, ZipReport* report) {
  ZipReport local;
  if (!report) report = &local;
  // Non-blocking, so a named pipe in the archive's place fails the type
  // check below instead of waiting for a writer.
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    report->detail = archive + ": " + std::strerror(errno);
    return kZipCannotOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    report->detail = archive + ": not a regular file";
    close(fd);
    return kZipCannotOpen;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxArchiveFile + kMaxPadding) {
    report->detail = archive + ": archive file over 64 MiB";
    close(fd);
    return kZipArchiveTooLarge;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      report->detail = archive + ": " + std::strerror(errno);
      close(fd);
      return kZipCannotOpen;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // A file that shrank while being read is taken as it was read; the
  // directory check below tells whether that is still an archive.
  bytes.resize(got);
  return ZipExtractBytes(bytes, target_dir, report);
}

const char* ZipStatusText(int status) {
  switch (status) {
    case kZipOk: return "ok";
    case kZipCannotOpen: return "archive cannot be opened";
    case kZipNotArchive: return "not a ZIP archive";
    case kZipDamaged: return "damaged archive";
    case kZipNoMember: return "no member in archive";
    case kZipUnsupported: return "compression or encryption not supported";
    case kZipMemberTooLarge: return "member over 32 MiB";
    case kZipArchiveTooLarge: return "archive over 64 MiB";
    case kZipWriteFailed: return "cannot write member";
    default: return "unknown status";
  }
}

}  // namespace telmor
