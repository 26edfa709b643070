#pragma once
// The faults the test file system answers with, read from a control file
// that a test may rewrite between runs. One rule a line:
//
//   OPERATION FILE FAULT
//
// OPERATION is read, write, fsync or writeback; FILE a name matched without
// regard to case, or * for every file; FAULT one of
//
//   EIO, ENOSPC, EINTR, ...   the call answers that errno
//   short[:K]                 the call moves at most K bytes (half when no K),
//                             always fewer than asked, and reports them
//   eof                       a read answers 0 bytes, as at the end of the file
//   torn[:K]                  a write puts at most K bytes (half when no K) on
//                             disk, always fewer than asked, and answers EIO
//   written                   a write puts all its bytes on disk and answers EIO
//   late                      the call is answered as it would be, only later
//                             (with ~MS)
//
// then ~MS to answer only after MS milliseconds (a slow server), and @N for
// the N-th call only or @N+ for the N-th and every later one (every call
// when neither is given). Calls are counted per rule, among
// those the rule matches, from the moment the control file was read. For
// writeback the fault is an errno: the file's writes are kept in memory, not
// written, and its syncs answer that errno.
#include <cstddef>
#include <string>
#include <vector>

namespace kestran::fusefs {

enum class FaultKind { kErrno, kShort, kEof, kTorn, kWritten, kLate };

struct Fault {
  FaultKind kind = FaultKind::kErrno;
  int error = 0;             // for kErrno
  std::size_t at_most = 0;   // for kShort and kTorn; 0: half
  int delay_ms = 0;          // the answer comes this much later
  // How many of `asked` bytes a short or torn call moves: fewer, at least one
  // where more than one was asked.
  std::size_t Cut(std::size_t asked) const;
};

struct Rule {
  std::string operation;
  std::string file;  // lower case; "*" for every file
  Fault fault;
  long first = 1;    // the first call it hits
  bool onwards = true;  // and every later one
  long calls = 0;    // calls matched so far
};

// The parsed control file; empty when it is missing or holds nothing.
std::vector<Rule> ParseRules(const std::string& text);

// The fault for this call of `operation` on the file named `base` (its last
// path component), counting the call against every rule that matches it;
// nullptr when no rule hits.
const Fault* FaultFor(std::vector<Rule>& rules, const std::string& operation, const std::string& base);

// The writeback rule for the file named `base`, or nullptr.
const Rule* WriteBackRule(const std::vector<Rule>& rules, const std::string& base);

// An errno by its name ("EIO"), or 0.
int ErrnoNamed(const std::string& name);

}  // namespace kestran::fusefs
