// The lines a lower layer shows on its own while the run goes on (a lock
// refused or not released, a damaged file header): the console's, unless a
// test has put a sink in its place to catch them.
#pragma once

#include <functional>
#include <string>

namespace telmor {

void ShowErrorLine(const std::string& line);

// An empty sink puts the console back.
using ErrorLineSink = std::function<void(const std::string& line)>;
void SetErrorLineSink(ErrorLineSink sink);

}  // namespace telmor
