// Subboard and file-directory lists. Both files are tree-indexed shared
// record files keyed by the area name; the fields read from a record:
//   off  size  both files                  SUBBOARD.SL2           FILEDIR.SL2
//     0     9  tree node (status, left, right)
//    17     9  name (max 8)
//    26    41  data path (max 40)
//    67    41  title (max 40)
//   108     2  access level (signed)
//   110     4  read attributes
//   114    26                              moderator (max 25)
//   114    39                                                     file path (unused)
//   141     4                              write attributes
#include "host/area_list.h"

#include "host/message_base.h"
#include "host/system_config.h"
#include "host/tree_index.h"

namespace telmor {
namespace {

namespace rec {
constexpr size_t kName = 17;
constexpr size_t kNameWidth = 9;
constexpr size_t kDataPath = 26;
constexpr size_t kPathWidth = 41;
constexpr size_t kTitle = 67;
constexpr size_t kTitleWidth = 41;
constexpr size_t kAccessLevel = 108;
constexpr size_t kReadAttributes = 110;
constexpr size_t kModerator = 114;
constexpr size_t kModeratorWidth = 26;
constexpr size_t kWriteAttributes = 141;
}  // namespace rec

// The caller supplies n, the record's place in its file, because the record itself does not hold
// it.
void fill_common(AreaEntry& e, int32_t n, std::span<const uint8_t> r) {
  e.name = GetText(r, rec::kName, rec::kNameWidth);
  // File names are joined to the path as it stands, so a path written
  // without its closing "\\" gets one ("MSGS\\GENERAL" + "GENERAL.HDR").
  e.data_path = AddBackslash(GetText(r, rec::kDataPath, rec::kPathWidth));
  e.title = GetText(r, rec::kTitle, rec::kTitleWidth);
  e.access_level = GetI16(r, rec::kAccessLevel);
  e.read_attributes = GetU32(r, rec::kReadAttributes);
  e.record_number = n;
}

// The buffer starts as zeros, so bytes without a field here stay 0. The record number is not
// written: only the place in the file carries it.
Bytes encode_common(const AreaEntry& e, uint16_t record_size) {
  Bytes r(record_size, 0);
  PutText(r, rec::kName, rec::kNameWidth, e.name);
  PutText(r, rec::kDataPath, rec::kPathWidth, e.data_path);
  PutText(r, rec::kTitle, rec::kTitleWidth, e.title);
  PutI16(r, rec::kAccessLevel, e.access_level);
  PutU32(r, rec::kReadAttributes, e.read_attributes);
  return r;
}

// Walks the tree of data directory + file_name in key order. The walk is
// bounded by the file's record count (see TreeWalk).
template <typename Visit>
Status walk_list_file(const SystemConfig& config, const char* file_name, Visit visit) {
  SharedFile f;
  AssignHostFile(f, config, config.DataDirectory() + file_name);
  TELMOR_ASSIGN(const bool opened, OpenShared(f));
  if (!opened) return {};
  // The status is held in st rather than returned at once, so the file is closed after a failed
  // walk too.
  Status st = TreeWalk(f, [&](int32_t n, const Bytes& r) {
    visit(n, r);
    return true;
  });
  CloseShared(f);
  return st;
}

// Two passes: names that begin with the key, then names that hold it anywhere. With GENERAL and
// GEN in the list, key "GEN" first takes GENERAL and then replaces it with the exact GEN; key
// "NER" finds nothing in the first pass and GENERAL in the second. The result points into the
// vector, so it dies with the next load or free.
template <typename Entry>
Entry* find_in(std::vector<Entry>& entries, std::string_view key) {
  Entry* found = nullptr;
  for (Entry& e : entries) {
    if (e.name.compare(0, key.size(), key) != 0 || e.name.size() < key.size()) continue;
    // The first prefix match is kept against later ones; only a name of the key's own length,
    // hence equal to it, replaces it.
    if (found == nullptr || e.name.size() == key.size()) found = &e;
  }
  if (found) return found;
  for (Entry& e : entries) {
    if (e.name.find(key) != std::string::npos) return &e;
  }
  return nullptr;
}

}  // namespace

SubboardEntry DecodeSubboardRecord(std::span<const uint8_t> r, int32_t n) {
  SubboardEntry e;
  fill_common(e, n, r);
  // The moderator is read here and not in fill_common because a directory record uses the bytes
  // from 114 on for something else.
  e.moderator = GetText(r, rec::kModerator, rec::kModeratorWidth);
  e.write_attributes = GetU32(r, rec::kWriteAttributes);
  return e;
}

DirectoryEntry DecodeDirectoryRecord(std::span<const uint8_t> r, int32_t n) {
  DirectoryEntry e;
  fill_common(e, n, r);
  return e;
}

Bytes EncodeSubboardRecord(const SubboardEntry& e, uint16_t record_size) {
  Bytes r = encode_common(e, record_size);
  PutText(r, rec::kModerator, rec::kModeratorWidth, e.moderator);
  PutU32(r, rec::kWriteAttributes, e.write_attributes);
  return r;
}

// Bytes from 114 on stay 0, so the file path of a directory record does not survive decoding and
// encoding again.
Bytes EncodeDirectoryRecord(const DirectoryEntry& e, uint16_t record_size) {
  return encode_common(e, record_size);
}

// Pointers handed out by the find functions dangle after this call.
void FreeAreaList(AreaList& list) {
  list.subboards.clear();
  list.subboards.shrink_to_fit();
  list.directories.clear();
  list.directories.shrink_to_fit();
  list.kind = AreaKind::kNone;
}

Status LoadSubboardList(AreaList& list, const SystemConfig& config) {
  FreeAreaList(list);
  // The kind is set before the file is read, so a missing file or a failed walk still leaves a
  // list of this kind, and searches run over whatever was loaded.
  list.kind = AreaKind::kSubboards;
  return walk_list_file(config, "SUBBOARD.SL2", [&list](int32_t n, const Bytes& r) {
    list.subboards.push_back(DecodeSubboardRecord(r, n));
  });
}

Status LoadDirectoryList(AreaList& list, const SystemConfig& config) {
  FreeAreaList(list);
  list.kind = AreaKind::kDirectories;
  return walk_list_file(config, "FILEDIR.SL2", [&list](int32_t n, const Bytes& r) {
    list.directories.push_back(DecodeDirectoryRecord(r, n));
  });
}

// A list of kind kNone takes the subboard path, which returns null for it.
const AreaEntry* FindListEntry(AreaList& list, std::string_view key) {
  if (list.kind == AreaKind::kDirectories) return FindDirectoryEntry(list, key);
  return FindSubboardEntry(list, key);
}

SubboardEntry* FindSubboardEntry(AreaList& list, std::string_view key) {
  if (list.kind != AreaKind::kSubboards) return nullptr;
  return find_in(list.subboards, key);
}

DirectoryEntry* FindDirectoryEntry(AreaList& list, std::string_view key) {
  if (list.kind != AreaKind::kDirectories) return nullptr;
  return find_in(list.directories, key);
}

bool MayReadSubboard(const SubboardEntry* entry, const UserRecord& user) {
  if (entry == nullptr) return false;
  return AccessAllowed(entry->access_level, entry->read_attributes, user.MessageLevel(),
                       user.AttributeFlags());
}

// The order of the tests matters: level, moderator and "MAIL" each settle the answer before access
// level, attributes and the "BULLETIN" ban are looked at. So a moderator can post into BULLETIN,
// and a low-level caller into MAIL.
bool MayPostSubboard(const SubboardEntry& e, const UserRecord& user) {
  const std::string name = user.Name();
  if (user.MessageLevel() >= kOverrideLevel) return true;
  // Without the test for an empty moderator, an empty user name would equal it and pass.
  if (!e.moderator.empty() && name == e.moderator) return true;
  if (e.name == "MAIL") return true;
  // All required bits must be held: with write attributes 5, a caller holding 7 gives 7 & 5 = 5
  // and passes, while one holding 4 gives 4 and fails.
  return user.MessageLevel() >= e.access_level &&
         (e.write_attributes & user.AttributeFlags()) == e.write_attributes &&
         e.name != "BULLETIN";
}

// Name, path and record number are left alone, so the entry keeps its key, its place in the list
// and its conference number. Only the list in memory changes.
void RefreshSubboardEntry(AreaList& list, std::string_view name, const BaseHeader& header) {
  SubboardEntry* e = FindSubboardEntry(list, name);
  if (e == nullptr) return;
  e->title = header.title;
  e->access_level = header.access_level;
  e->read_attributes = header.read_attributes;
  e->write_attributes = header.write_attributes;
  e->moderator = header.moderator;
}

void RefreshDirectoryEntry(AreaList& list, std::string_view name, std::string_view title,
                           uint8_t access_level, AttributeSet read_attributes) {
  DirectoryEntry* e = FindDirectoryEntry(list, name);
  if (e == nullptr) return;
  e->title = std::string(title);
  // The unsigned byte widens to int16_t without changing sign, so 200 stays 200.
  e->access_level = access_level;
  e->read_attributes = read_attributes;
}

}  // namespace telmor
