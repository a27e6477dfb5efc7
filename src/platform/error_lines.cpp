/*
 * Hands each error line to the one sink held for the whole process, or to the current console
 * while that sink is empty.
 */
#include "platform/error_lines.h"

#include <utility>

#include "platform/console.h"

namespace telmor {
namespace {

ErrorLineSink g_sink;

}  // namespace

void ShowErrorLine(const std::string& line) {
  if (g_sink) g_sink(line);
  else CurrentConsole().WriteLine(line);
}

void SetErrorLineSink(ErrorLineSink sink) { g_sink = std::move(sink); }

}  // namespace telmor
