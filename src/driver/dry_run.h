#pragma once
// The dry run: the user file read in order as the scan reads it, nothing
// written, and the users who would change listed as plain text.
namespace kestran::driver {

// Opens the user file for reading only (a shared lock) and writes one line
// per user of OldLevel: the record's number counted from 1, the name as its
// glyphs, the old and the new level as the change log writes them, separated
// by tabs; then "N of M users would be upgraded from 10 to 20." The errors
// of a real scan end it the same way.
void ListWouldBeChanges();

}  // namespace kestran::driver
