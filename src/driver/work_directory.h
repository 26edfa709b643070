#pragma once
// -C DIR and --directory=DIR: the run works in DIR as if started there, so
// the user file, the logs, the backup and a switch file without a directory
// are all found there.
namespace kestran::driver {

// Makes DIR the current directory, before anything is looked for; a DIR
// that cannot be entered is kept for RefuseMissingWorkDirectory.
void EnterWorkDirectory();
// No refusal kept (the program's reset).
void ResetWorkDirectory();
// The usage screen, and a line naming the DIR, when it could not be entered.
void RefuseMissingWorkDirectory();

}  // namespace kestran::driver
