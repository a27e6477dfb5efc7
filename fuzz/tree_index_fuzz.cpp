// libFuzzer target: arbitrary bytes as a tree-indexed host file, read as the
// subboard list, the user file and a member file, and a few bytes that name
// the keys to look up, add and remove. Every walk and search must end,
// whatever the links say (loops, links past the file, a record size too
// small for the key). A READ or WRITE error line with the end of the run is
// a clear end, not a fault.
//
// On a tree that is sound (every link inside the file, no record reached
// twice, no free record linked, keys ascending in order, the count as the
// header says, records that hold the key and lie after the tree header), adding a
// member and removing one keep it sound with exactly that key more or less.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/area_list.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/system_config.h"
#include "host/tree_index.h"
#include "host/users.h"

namespace {

using namespace telmor;
using telmor::fuzz::Check;

// The order of CompareNames: bytes unsigned, the shorter text first.
bool less_key(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
  });
}

// The keys of a sound tree in order, or nothing when it is not sound.
std::optional<std::vector<std::string>> sound_keys(SharedFile& f) {
  // Records must hold the key, and record 1 must lie after the tree header.
  if (f.record_size < kNameKeyOffset + kNameKeyWidth ||
      f.data_start < static_cast<int32_t>(kTreeHeaderOffset + kTreeHeaderSize))
    return std::nullopt;
  const int32_t records = Must(RecordCount(f));
  const TreeHeader th = Must(ReadTreeHeader(f));
  std::vector<bool> seen(static_cast<size_t>(records) + 1, false);
  std::vector<std::string> keys;
  std::vector<std::pair<int32_t, Bytes>> stack;
  int32_t current = th.root;
  for (;;) {
    while (current != 0) {
      if (current < 1 || current > records || seen[static_cast<size_t>(current)])
        return std::nullopt;
      seen[static_cast<size_t>(current)] = true;
      Bytes r(f.record_size, 0);
      Must(ReadRecord(f, current, r.data()));
      if (r[0] == 0xFF) return std::nullopt;
      const int32_t left = GetI32(r, kNodeLeft);
      stack.emplace_back(current, std::move(r));
      current = left;
    }
    if (stack.empty()) break;
    auto top = std::move(stack.back());
    stack.pop_back();
    std::string key = GetText(top.second, kNameKeyOffset, kNameKeyWidth);
    if (!keys.empty() && !less_key(keys.back(), key)) return std::nullopt;
    keys.push_back(std::move(key));
    current = GetI32(top.second, kNodeRight);
  }
  if (static_cast<int64_t>(keys.size()) != th.count) return std::nullopt;
  return keys;
}

std::string name_from(std::string_view bytes, size_t at) {
  std::string s;
  for (size_t i = at; i < bytes.size() && s.size() < 25; ++i) {
    const char c = bytes[i];
    if (c == '\n') break;
    s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telmor::fuzz::Scratch scratch;
  static bool moved = chdir(scratch.Path().c_str()) == 0;
  Check(moved);
  const auto parts = telmor::fuzz::SplitInput(data, size, 2);
  for (const char* name : {"SUBBOARD.SL2", "USER.SL2", "BASE.MBR"})
    telmor::fuzz::WriteFile(scratch / name, parts[0]);
  const std::string_view steer = parts[1];
  const std::string key = name_from(steer, 0);
  const std::string other = name_from(steer, std::min(steer.size(), key.size() + 1));

  // The data directory is empty: the host files lie in the current one.
  const SystemConfig sys;
  telmor::fuzz::RunGuarded([&] {
    AreaList list;
    Must(LoadSubboardList(list, sys));
    Check(list.Count() <= parts[0].size());
    (void)FindListEntry(list, key);
  });
  telmor::fuzz::RunGuarded([&] {
    UserFile users;
    if (!users.OpenUserFile(sys)) return;
    UserRecord u;
    (void)Must(users.FindUserByName(key, u));
    (void)Must(users.FindUserByName(other, u));
  });

  MessageBase b;
  AssignShared(b.member_file, "BASE.MBR", scratch / "BASE.MBR");
  telmor::fuzz::RunGuarded([&] {
    if (!Must(OpenShared(b.member_file))) return;
    int32_t visited = 0;
    const int32_t records = Must(RecordCount(b.member_file));
    Must(TreeWalk(b.member_file, [&](int32_t, const Bytes&) { return ++visited <= records; }));
    Check(visited <= records);
    const auto keys = sound_keys(b.member_file);
    MemberRecord m;
    const bool had_key = Must(FindMember(b, key, m)) != 0;

    // Add the key as a member of the name's upper-case form.
    Bytes user(kUserRecordBuffer, 0);
    PutText(user, user::kName, user::kNameWidth, key);
    const int32_t added = Must(AddMember(b, user, m));
    if (keys) {
      const bool present = std::find(keys->begin(), keys->end(), key) != keys->end();
      Check(present == had_key);
      Check((added != 0) == !present);
      const auto after = sound_keys(b.member_file);
      Check(after.has_value());
      std::vector<std::string> expect = *keys;
      if (!present) expect.insert(std::lower_bound(expect.begin(), expect.end(), key, less_key), key);
      Check(*after == expect);
    }
    // Remove the other name.
    const auto mid = sound_keys(b.member_file);
    const bool removed = Must(RemoveMember(b, other));
    if (mid) {
      const bool present = std::find(mid->begin(), mid->end(), other) != mid->end();
      Check(removed == present);
      const auto after = sound_keys(b.member_file);
      Check(after.has_value());
      std::vector<std::string> expect = *mid;
      if (present) expect.erase(std::find(expect.begin(), expect.end(), other));
      Check(*after == expect);
    }
  });
  return 0;
}
