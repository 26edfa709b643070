/*
 * Creates the file through the base class, supplying the user record length.
 */
#include "userfile/user_file.h"

#include "userfile/user_record.h"

namespace kestran::userfile {

void UserFile::Create() { RecordFile::Create(kUserRecordLength); }

}  // namespace kestran::userfile
