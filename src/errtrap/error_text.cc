/*
 * Turns a run-time error code into the text the trap writes to its log and shows in its notice. A
 * category word comes from the code's range and a message from a fixed table, each found without
 * the other. Both lookups have a fallback, so every code gets a text.
 */
#include <cstddef>
#include <string_view>

#include "dosrt/text_helpers.h"
#include "errtrap/error_trap.h"

namespace kestran::errtrap {

namespace {

struct Message {
  std::int16_t code;
  std::string_view text;
};

// Searched from the top by code, so the order of the rows is free, but of two rows with one code
// the first would win.
constexpr Message kMessages[] = {
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration"},
    {213, "Collection Index out of range"},
    {214, "Collection overflow error"},
};

// The ranges are inclusive and meet without gaps from 1 to 249; zero, negative codes and 250
// upwards are UNKNOWN.
std::string_view Category(std::int16_t code) {
  if (code >= 1 && code <= 99) return "DOS";
  if (code >= 100 && code <= 149) return "I/O";
  if (code >= 150 && code <= 199) return "CRITICAL";
  if (code >= 200 && code <= 249) return "FATAL";
  return "UNKNOWN";
}

// The table's message, or the code itself when the table has none.
dosrt::ShortString MessageFor(std::int16_t code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return dosrt::ShortString(m.text);
  }
  // Code 7 has no row, so its whole text becomes "DOS ERROR: 7".
  return dosrt::IntegerText(code);
}

}  // namespace

// Code 200, for example, gives "FATAL ERROR: Division by zero".
dosrt::ShortString ErrorText(std::int16_t code) {
  return dosrt::ShortString(Category(code)) + " ERROR: " + MessageFor(code);
}

}  // namespace kestran::errtrap
