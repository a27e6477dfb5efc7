// The program's one exit path. Whichever way a run ends (the normal end, a
// configuration of the wrong version, a shared-file error that survived its
// retries, a fatal signal), every open host file is closed, which releases
// its locks, and the terminal is given back in the modes it had.
#pragma once

namespace telmor {

using ExitHook = void (*)();

// Hooks run in the reverse order of registration, once.
void AddExitHook(ExitHook hook);

// Runs the hooks, closes every open file and ends the process.
[[noreturn]] void ExitProgram(int code);

// Runs the hooks and closes the files without ending the process (the normal
// end of main, which returns its code).
void RunExitPath();

}  // namespace telmor
