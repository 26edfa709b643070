#pragma once
// A user file is a whole number of 315-byte records. Bytes over the last
// whole record are no user and are left alone, but a size that is not a
// whole number of records is also what a file that is no user file at all
// looks like: the run says so before the scan, and goes on.
#include "userfile/user_file.h"

namespace kestran::driver {

// "OVUSERS.DAT: 1000 bytes are 3 records of 315 and 55 bytes over; the bytes
// over are left alone", once RecordCount has looked at the size: on standard
// error at once where no screen shows, otherwise with the line at the end
// (the screen would cover it).
void TellOfBytesOver(const userfile::UserFile& file);

}  // namespace kestran::driver
