#include "driver/user_file_backup.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <random>
#include <string_view>

#include "dosrt/runtime.h"
#include "dosrt/termination.h"
#include "driver/early_exits.h"
#include "driver/failure_words.h"
#include "driver/termination_stop.h"
#include "driver/user_file_names.h"
#include "driver/user_scan.h"
#include "platform/file_system.h"
#include "platform/result_codes.h"
#include "platform/services.h"
#include "recfile/retry.h"
#include "screen/frames.h"

namespace kestran::driver {

namespace {

platform::FileSystem& Files() { return *platform::Sys().files; }

// The copy under way: its temporary name and handle, until it is in place.
struct Copy {
  std::string name;
  int handle = -1;
};
Copy copy;
dosrt::ExitHook exit_hook;

// A temporary file that stays behind is named, never left unmentioned.
void NoteLeftBehind(const std::string& name, std::string_view what, const platform::FileResult& failure) {
  const std::string_view reason = failure.reason();
  dosrt::NoteTrouble(name + ": " + std::string(what) + ", left as it is" +
                        (reason.empty() ? std::string() : ": " + std::string(reason)));
}

void RemoveCopy() {
  if (copy.handle >= 0) Files().Close(copy.handle);
  if (!copy.name.empty()) {
    if (platform::FileResult removed = Files().Remove(copy.name); !removed.ok()) {
      NoteLeftBehind(copy.name, "the backup's temporary file", removed);
    }
  }
  copy = Copy{};
}

// Every end while the copy is made (an error screen, a termination request,
// a fatal run-time error) takes the temporary file away.
void BackupExitHandler() {
  exit_hook.HandOn();
  RemoveCopy();
}

// A temporary name beside the backup that nobody can guess: another user
// of the directory who plants files under the names it could take cannot
// keep the backup from being made. A name that stands already (a run that
// was killed part-way may have left one) is passed over.
constexpr int kNamesTried = 8;
constexpr std::uint8_t kOpenReadWrite = 2;
constexpr int kRandomLetters = 12;

std::string TemporaryName(const std::string& backup) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::string name = backup + ".";
  for (int i = 0; i < kRandomLetters; ++i) name += kLetters[source() % kLetters.size()];
  return name;
}

bool IsTemporaryName(std::string_view name, const std::string& backup) {
  if (name.size() != backup.size() + 1 + kRandomLetters || !name.starts_with(backup + ".")) return false;
  name.remove_prefix(backup.size() + 1);
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// What earlier runs left: a run killed during its copy, or one whose
// rename and removal both failed, leaves its temporary file. A run that
// still makes its copy holds the file locked; any other is removed, and one
// that cannot be is named. (This run holds the user file for writing, so no
// other run is at that step now; the lock is looked at all the same.)
void RemoveEarlierCopies(const std::string& backup) {
  std::vector<std::string> names;
  if (!Files().ListNames(backup + ".", names).ok()) return;
  for (const std::string& name : names) {
    if (!IsTemporaryName(name, backup)) continue;
    int handle = -1;
    if (platform::FileResult opened = Files().Open(name, kOpenReadWrite, handle); !opened.ok()) {
      if (!opened.held()) NoteLeftBehind(name, "an earlier run's temporary file", opened);
      continue;
    }
    if (platform::FileResult removed = Files().Remove(name); !removed.ok()) {
      NoteLeftBehind(name, "an earlier run's temporary file", removed);
    }
    Files().Close(handle);
  }
}

platform::FileResult CreateCopy(const std::string& backup, int like) {
  platform::FileResult created = platform::dos::kFileExists;
  for (int n = 1; n <= kNamesTried && created == platform::dos::kFileExists; ++n) {
    const std::string name = TemporaryName(backup);
    int handle = -1;
    created = Files().CreateNew(name, like, handle);
    if (created.ok()) copy = Copy{name, handle};
  }
  return created;
}

[[noreturn]] void Fail(const std::string& backup, std::string_view what, const platform::FileResult& failure) {
  NoteFileFailure(backup, what, failure.code(), failure);
  RemoveCopy();
  CloseUserFile();
  ShowErrorScreen(kErrorBackup);
}

// A write that meets a refusal waiting may clear (EAGAIN, a sharing
// conflict) is retried as any transfer is, on from what went.
platform::FileResult WriteLoad(const std::uint8_t* bytes, std::uint32_t count, std::int64_t place) {
  std::uint32_t written = 0;
  return recfile::RetryLoop(
      [&] {
        platform::FileResult result = Files().WriteAt(copy.handle, bytes + written, count - written, place + written);
        written += result.bytes();
        if (result.ok() && written < count) result = platform::dos::kWriteFault;
        return result;
      },
      false);
}

// A termination request ends the run as one that came before the scan:
// nothing has changed, so the log's buffered header is not written out.
void EndIfStopped() {
  const int signal_number = dosrt::PendingTermination();
  if (signal_number == 0) return;
  CloseUserFile();
  NoteStop(signal_number);
  dosrt::Halt(platform::exit_code::kSignalBase + signal_number);
}

// Load after load, each written where it lies in the user file.
void CopyLoads(userfile::UserFile& file, const std::string& backup) {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;
  std::int64_t place = 0;
  for (;;) {
    screen::FramePoint();
    EndIfStopped();
    if (!file.NextLoadWhole(bytes, count, place)) break;
    // Between the read and its write too: a request is answered at once.
    EndIfStopped();
    if (platform::FileResult written = WriteLoad(bytes, count, place); !written.ok()) {
      EndIfStopped();  // retries that a request cut short
      Fail(backup, "cannot write the backup", written);
    }
  }
  if (file.IoStatus == 0) return;
  // Retries that a termination request cut short end the run as a request.
  EndIfStopped();
  NoteFileFailure(userfile::kUserFileName, "cannot read it for the backup", file.IoStatus, file.IoReason);
  RemoveCopy();
  CloseUserFile();
  ShowErrorScreen(kErrorReading);
}

}  // namespace

std::string BackupNameFor(std::string_view user_file_name) { return SiblingName(user_file_name, "BAK"); }

std::string BackupPlace() {
  const std::string name = BackupNameFor(UserFileNameAsItStands());
  std::string directory;
  if (!Files().CurrentDirectory(directory).ok()) return name;
  return directory + (directory.ends_with('/') ? "" : "/") + name;
}

void BackUpUserFile(userfile::UserFile& file) {
  const std::string backup = BackupNameFor(UserFileNameAsItStands());
  exit_hook.Hook(BackupExitHandler);
  RemoveEarlierCopies(backup);
  if (platform::FileResult created = CreateCopy(backup, file.DataFile.handle); !created.ok()) {
    Fail(backup, "cannot create the backup", created);
  }
  CopyLoads(file, backup);
  if (platform::FileResult synced = Files().Sync(copy.handle); !synced.ok()) {
    Fail(backup, "cannot make the backup durable", synced);
  }
  const platform::FileResult closed = Files().Close(copy.handle);
  copy.handle = -1;
  if (!closed.ok()) Fail(backup, "cannot write the backup", closed);
  if (platform::FileResult renamed = Files().Rename(copy.name, backup); !renamed.ok()) {
    Fail(backup, "cannot put the backup in place", renamed);
  }
  copy = Copy{};
  file.StartAgain();
}

}  // namespace kestran::driver
