// The messages and members of the sample BBS, posted into the bases that
// WriteFrame created, through the same posting code the door's reply import
// uses: threads, mail chains and counters come out as the host keeps them.
#pragma once

#include <string>

#include "demo_layout.h"

namespace telmor::sysop::demo {

// Loads the sample's configuration from its home (the process's current
// directory is changed for the while and put back), then posts every
// message, adds the members and sets their last-read pointers. On failure
// `why` names what failed.
bool PostSampleContent(const Layout& l, const SampleDates& dates, std::string& why);

}  // namespace telmor::sysop::demo
