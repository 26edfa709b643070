#pragma once
// --backup: before the first change, a copy of the user file as it stands,
// beside it under its name with .BAK. The copy is read as the scan reads,
// load by load under the scan's own locks, so a board running beside it sees
// no more than a run does; it is written to a new temporary file under a
// name nobody can guess, made durable and then put in the place of an older
// backup in one step, so a backup on disk is always a whole one. It holds
// the data only: the user file's read and write permission bits, never an
// execute, setuid, setgid or sticky bit.
#include <string>
#include <string_view>

#include "userfile/user_file.h"

namespace kestran::driver {

// "OVUSERS.BAK" for "OVUSERS.DAT", "ovusers.bak" for "ovusers.dat": the
// extension's letters become B, A and K, each in the case of the letter it
// replaces.
std::string BackupNameFor(std::string_view user_file_name);

// Where the backup of this directory's user file goes ("/srv/bbs/OVUSERS.BAK"),
// for a dry run to tell.
std::string BackupPlace();

// Copies the user file, open for the scan, and puts it back before its first
// record. A copy that cannot be made ends the run before anything changes,
// with an error screen (exit code 1) and its reason; the older backup stays
// as it was, and no temporary file is left at any end.
void BackUpUserFile(userfile::UserFile& file);

}  // namespace kestran::driver
