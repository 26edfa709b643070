/*
 * Turns the control file's text into rules and picks the fault for a call. ParseRules strips the
 * suffixes from a line's third word and leaves the rest to ParseFault. FaultFor keeps its counts
 * inside the rules and returns a pointer into the vector, so the caller must hold on to one vector
 * between calls and copy the fault before replacing it. WriteBackRule counts nothing.
 */
#include "fusefs/fault_rules.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace kestran::fusefs {

namespace {

std::string Lowered(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "short:115" is kind "short" with the amount 115.
bool ParseFault(const std::string& text, Fault& fault) {
  const std::string kind = text.substr(0, text.find(':'));
  const std::string amount = text.find(':') == std::string::npos ? "" : text.substr(text.find(':') + 1);
  // A missing amount and one that is not a number both become 0, which Cut takes as half.
  fault.at_most = amount.empty() ? 0 : std::strtoul(amount.c_str(), nullptr, 10);
  if (kind == "short") {
    fault.kind = FaultKind::kShort;
  } else if (kind == "eof") {
    fault.kind = FaultKind::kEof;
  } else if (kind == "torn") {
    fault.kind = FaultKind::kTorn;
  } else if (kind == "written") {
    fault.kind = FaultKind::kWritten;
  } else if (kind == "late") {
    fault.kind = FaultKind::kLate;
  } else {
    fault.kind = FaultKind::kErrno;
    fault.error = ErrnoNamed(kind);
    return fault.error != 0;
  }
  return true;
}

}  // namespace

std::size_t Fault::Cut(std::size_t asked) const {
  if (asked <= 1) return asked;
  // With K 115, a call for 512 bytes moves 115 and one for 100 moves 99; without K, 100 becomes
  // 50.
  const std::size_t taken = at_most == 0 ? asked / 2 : std::min(at_most, asked - 1);
  return std::max<std::size_t>(taken, 1);
}

int ErrnoNamed(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kErrnos[] = {{"EIO", EIO},         {"ENOSPC", ENOSPC},     {"EINTR", EINTR},   {"EAGAIN", EAGAIN},
                 {"EDQUOT", EDQUOT},   {"ESTALE", ESTALE},     {"ETIMEDOUT", ETIMEDOUT},
                 {"ENOLCK", ENOLCK},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS},
                 {"EINVAL", EINVAL},   {"EACCES", EACCES},     {"EBADF", EBADF}};
  for (const auto& e : kErrnos) {
    if (name == e.name) return e.value;
  }
  return 0;
}

std::vector<Rule> ParseRules(const std::string& text) {
  std::vector<Rule> rules;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Rule rule;
    std::string fault;
    // Blank lines and lines of fewer than three words are dropped here too.
    if (!(words >> rule.operation >> rule.file >> fault) || rule.operation[0] == '#') continue;
    rule.file = Lowered(rule.file);
    // The @ part goes first because it stands last: "EIO~200@3+" gives first 3 and onwards, then a
    // delay of 200, and leaves "EIO". "@3" without the plus hits the third call alone.
    if (const std::size_t at = fault.find('@'); at != std::string::npos) {
      rule.first = std::strtol(fault.c_str() + at + 1, nullptr, 10);
      rule.onwards = fault.back() == '+';
      fault.resize(at);
    }
    int delay_ms = 0;
    if (const std::size_t slow = fault.find('~'); slow != std::string::npos) {
      delay_ms = static_cast<int>(std::strtol(fault.c_str() + slow + 1, nullptr, 10));
      fault.resize(slow);
    }
    if (ParseFault(fault, rule.fault)) {
      rule.fault.delay_ms = delay_ms;
      rules.push_back(rule);
    }
  }
  return rules;
}

const Fault* FaultFor(std::vector<Rule>& rules, const std::string& operation, const std::string& base) {
  const std::string name = Lowered(base);
  const Fault* hit = nullptr;
  for (Rule& rule : rules) {
    if (rule.operation != operation || (rule.file != "*" && rule.file != name)) continue;
    // Counting goes on after a hit, so later rules keep step: with ENOSPC@1 above EIO@2 for the
    // same file, the first call answers ENOSPC and the second EIO.
    const long call = ++rule.calls;
    const bool fires = rule.onwards ? call >= rule.first : call == rule.first;
    if (fires && hit == nullptr) hit = &rule.fault;
  }
  return hit;
}

const Rule* WriteBackRule(const std::vector<Rule>& rules, const std::string& base) {
  const std::string name = Lowered(base);
  for (const Rule& rule : rules) {
    if (rule.operation == "writeback" && (rule.file == "*" || rule.file == name)) return &rule;
  }
  return nullptr;
}

}  // namespace kestran::fusefs
