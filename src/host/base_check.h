// The integrity check of a message base, as a list of violations (empty
// for a sound base). It reads the three files as they lie, takes no lock and
// writes nothing, so it can look at a base beside the nodes that use it (it
// then may see a change in progress) and at one too damaged to open.
//
// What a sound base holds:
//  - every live header in exactly one chain of each index, in the chain of
//    its key's slot; chains strictly descending, inside the file, no loops;
//  - the posting order from the lowest number ascending through every live
//    header to the highest, its previous links agreeing, and the count, the
//    lowest and the highest of the base header agreeing with it;
//  - non-zero position hints naming the record of the message they lead to;
//    mail links agreeing in both directions;
//  - each text a chain of blocks with use count 1 ending in 0, no block in
//    two texts; every block and header record either in use or on its
//    file's free chain; free chains acyclic and every record on them marked;
//  - the member file present, its tree ordered by name and of the size its
//    header gives, and each member's mail chain running from his first to
//    his last mail through messages addressed to him.
//
// Records that nothing refers to are leaks, not faults: a text block in no
// text and not on the free chain, a header record marked free but not on
// the free chain, a header record in use that no index chain and no hint
// reaches. A post cut short leaves such records; they cost space only, and
// the base is sound with them.
#pragma once

#include <string>
#include <vector>

namespace telmor {

struct BaseFiles {
  std::string header;  // .HDR
  std::string text;    // .MSG
  std::string member;  // .MBR; empty or missing: the member checks are skipped
};

// The files of a base named by its path without extension or by its .HDR
// file; each extension is found in upper or lower case.
BaseFiles BaseFilesFor(const std::string& path);

struct BaseReport {
  std::vector<std::string> faults;  // one line per violation
  std::vector<std::string> leaks;   // one line per record nothing refers to
  bool Sound() const { return faults.empty(); }
};

// Each line names the file part and record it concerns.
BaseReport CheckBase(const BaseFiles& files);

// Every line of the report: the faults, then the leaks, each of them
// beginning "leak: ". Empty for a base with neither.
std::vector<std::string> CheckMessageBase(const BaseFiles& files);

}  // namespace telmor
