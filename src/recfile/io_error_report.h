#pragma once
// The framed I/O error report.
#include <cstdint>
#include <string_view>

namespace kestran::recfile {

// The report for a non-zero status, then the alarm, 500 ms, and the end of
// the program with the status's low 16 bits as exit code. Returns at once
// for status 0. Both ReportError operations come here.
void ReportIoError(std::int32_t status, std::string_view message);

}  // namespace kestran::recfile
