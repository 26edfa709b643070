#pragma once
// A word that reads as a long option but is none of the program's ends the
// run on the usage screen before anything is opened: a slip in a safety
// option ("--dryrun", "-backup") must never make a real run. The DOS
// switches keep their rule that a switch the program does not know is
// ignored.
namespace kestran::driver {

void RefuseUnknownOptions();

}  // namespace kestran::driver
