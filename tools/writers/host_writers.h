// Writers of the host's file formats, for test fixtures, benchmarks and the
// sample BBS. Every file is built through the same shared-file and tree code
// that reads it, so a fixture is code, not a folder of opaque binaries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/tree_index.h"
#include "platform/bytes.h"

namespace telmor {

// The data start of a tree-indexed file: shared header and tree header.
constexpr int32_t kTreeDataStart = 24;
// Record size of the USER.SL2 files these writers make.
constexpr uint16_t kUserFileRecordSize = 256;

// Creates (or truncates) a shared record file with no records: the header
// with the record size, the data start and an empty free chain, then zero
// bytes up to the data start. False when the file cannot be written.
bool CreateSharedFile(const std::string& posix_path, uint16_t record_size, int32_t data_start,
                      uint16_t field0 = 0);

// A record of the given size holding a name key at offset 17.
Bytes NameKeyRecord(uint16_t record_size, std::string_view name);

// Creates a tree-indexed file and inserts the records in the order given.
// Returns each record's number (0 for a key that was already present), or an
// empty list when the file cannot be created.
std::vector<int32_t> WriteTreeFile(const std::string& posix_path, uint16_t record_size,
                                   const std::vector<Bytes>& records,
                                   const KeyCompare& compare = CompareNames,
                                   int32_t data_start = kTreeDataStart);

struct UserSpec {
  std::string name;
  int16_t message_level = 10;
  int16_t file_level = 10;
  uint32_t flags = 0;  // flag k in bit k
};

// Writes a USER.SL2 with these users, in this insertion order; returns their
// record numbers.
std::vector<int32_t> WriteUserFile(const std::string& posix_path,
                                   const std::vector<UserSpec>& users,
                                   uint16_t record_size = kUserFileRecordSize);

// Writes a STRINGS.SYS holding these strings (numbers 1..2048; a text is
// cut to 255 characters; absent numbers are empty).
bool WriteStringsFile(const std::string& posix_path, const std::map<int, std::string>& strings);

}  // namespace telmor
