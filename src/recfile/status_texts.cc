/*
 * Turns a numeric status into a fixed English text by walking a constant table of code ranges from
 * its start and returning the text of the first range that holds the code. The table is built at
 * compile time and never changes, so a lookup shares no mutable state, needs no setup call and
 * allocates nothing. A code in none of the ranges drops out of the walk and gets the default text
 * from the header, so a caller has no failure to handle.
 */
#include "recfile/status_texts.h"

#include <array>

namespace kestran::recfile {

namespace {

// One row of the table. Most rows cover a single code and give it twice, as {5, 5, ...}; a run of
// codes with one text takes one row, as {37, 49, ...} does for thirteen codes.
struct StatusTextEntry {
  std::int16_t first;  // codes first to last share the text
  // Inclusive, and not below first: a row with the two swapped would match no code.
  std::int16_t last;
  // Views a string literal, which lives as long as the program, so the view can be handed out
  // without a copy.
  std::string_view text;
};

// In code order.
constexpr std::array<StatusTextEntry, 108> kTable{{
    // DOS function error codes.
    {0, 0, "No Error Occurred"},
    {1, 1, "Function number invalid"},
    {2, 2, "File not found"},
    {3, 3, "Path not found"},
    {4, 4, "Too many open files"},
    {5, 5, "Access denied"},
    {6, 6, "Handle invalid"},
    {7, 7, "Memory control blocks destroyed"},
    {8, 8, "Insufficient Memory"},
    {9, 9, "Memory block address invalid"},
    {10, 10, "Environment invalid"},
    {11, 11, "Format invalid"},
    {12, 12, "Access code invalid"},
    {13, 13, "Data Invalid"},
    {14, 14, "Unknown unit"},
    {15, 15, "Disk drive invalid"},
    {16, 16, "Attempted to remove current directory"},
    {17, 17, "Not same device"},
    {18, 18, "No more files"},
    {19, 19, "Write protected disk"},
    {20, 20, "Unknow unit"},
    {21, 21, "Drive not ready"},
    {22, 22, "Unknown command"},
    {23, 23, "Data error (CRC)"},
    {24, 24, "Bad request-structure length"},
    {25, 25, "Seek error"},
    {26, 26, "Unknown media type"},
    {27, 27, "Sector not found"},
    {28, 28, "Printer out of paper"},
    {29, 29, "Write fault"},
    {30, 30, "Read fault"},
    {31, 31, "General Failure!"},
    {32, 32, "Sharing violation"},
    {33, 33, "File-lock violation"},
    {34, 34, "Disk change invalid"},
    {35, 35, "FCB unavailable"},
    {36, 36, "Sharing buffer exceeded"},
    {37, 49, "Reserved error code"},
    // Network errors.
    {50, 50, "Unsupported Network Request"},
    {51, 51, "Remote machine not listening"},
    {52, 52, "Duplicate name on network"},
    {53, 53, "Network name not found"},
    {54, 54, "Network busy"},
    {55, 55, "Device no longer exists on network"},
    {56, 56, "NetBIOS command limit exceeded"},
    {57, 57, "Error in network adapter hardware"},
    {58, 58, "Incorrect response from network"},
    {59, 59, "Unexpected network error"},
    {60, 60, "Remote adapter incompatible"},
    {61, 61, "Print queue full"},
    {62, 62, "Not enough room for print file"},
    {63, 63, "Print file was deleted"},
    {64, 64, "Network name deleted"},
    {65, 65, "Network name denied"},
    {66, 66, "Incorrect network device type"},
    {67, 67, "Network name not found"},
    {68, 68, "Network name limit exceeded"},
    {69, 69, "NetBIOS session limit exceeded"},
    {70, 70, "Temporary pause"},
    {71, 71, "Network request not accepted"},
    {72, 72, "Print or disk redirection paused"},
    {73, 79, "Reserved error code"},
    {80, 80, "File already exists"},
    {81, 81, "Reserved error code"},
    {82, 82, "Cannot make directory"},
    {83, 83, "Fail on Int 24H (critical error)"},
    {84, 84, "Too many redirections"},
    {85, 85, "Duplicate redirection"},
    {86, 86, "Invalid password"},
    {87, 87, "Inavlid parameter"},
    {88, 88, "Net write fault"},
    // Run-time input/output codes.
    {100, 100, "Disk Read Error"},
    {101, 101, "Disk Write Error"},
    {102, 102, "File not assigned"},
    {103, 103, "File not opened"},
    {104, 104, "File not open for input"},
    {105, 105, "File not open for output"},
    {106, 106, "Invalid Numeric Format"},
    {144, 144, "Record length mismatch"},
    {145, 145, "Seek beyond end-of-file"},
    // DOS critical errors, 150 plus the critical-error number.
    {150, 150, "Disk is write-protected"},
    {151, 151, "Unknown unit"},
    {152, 152, "Drive not ready"},
    {153, 153, "Unexpected end of file"},
    {154, 154, "Crc error in data"},
    {155, 155, "Bad drive request structure length"},
    {156, 156, "Disk seek error"},
    {157, 157, "Unknown media type"},
    {158, 158, "Sector not found"},
    {159, 159, "Printer out of paper"},
    {160, 160, "Device write fault"},
    {161, 161, "Device read fault"},
    {162, 162, "Hardware failure"},
    // Run-time faults.
    {200, 200, "Division by zero"},
    {201, 201, "Range check error"},
    {202, 202, "Stack Overflow Error"},
    {203, 203, "Heap Overflow Error"},
    {204, 204, "Invalid pointer operation"},
    {205, 205, "Floating point overflow"},
    {206, 206, "Floating point underflow"},
    {207, 207, "Invalid floating point operation"},
    {208, 208, "Overlay manager not installed"},
    {209, 209, "Overlay file read error"},
    {240, 240, "Disk Write Error!"},
    {241, 241, "Directory is full"},
    {242, 242, "File Size overflow"},
    {243, 243, "Too many open files"},
    {255, 255, "File disappeared"},
}};

}  // namespace

// The result stays valid for the whole run. The parameter is 16 bits wide, so a wider status is
// cut down on the way in: 65541 arrives as 5 and reads "Access denied".
std::string_view StatusText(std::int16_t code) {
  // The ranges do not overlap, so at most one row fits and the order of the rows does not change
  // the answer. A new row inside an existing range, say for 40, would have to stand before {37,
  // 49} or that range would have to be split.
  for (const StatusTextEntry& entry : kTable) {
    // Both ends count: 49 still gets the text of the row 37 to 49, while 50 goes on to the next
    // row.
    if (code >= entry.first && code <= entry.last) return entry.text;
  }
  // Reached by codes in the gaps, such as 90 between the rows for 88 and 100, by those above 255,
  // and by negative ones, since no row starts below 0. The text does not contain the code, so a
  // caller that wants the number shown has to add it.
  return kUnknownStatusText;
}

}  // namespace kestran::recfile
