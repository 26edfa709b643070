/*
 * Answers the two information options with text on standard output and turns the result of that
 * write into an exit code. AnswerInformationOptions looks for the option, takes its text from
 * HelpText or VersionText, and returns no value when neither was asked for, which tells the caller
 * to go on with a run.
 */
#include "driver/help_and_version.h"

#include "dosrt/failure_note.h"
#include "dosrt/gnu_options.h"
#include "platform/process.h"
#include "platform/result_codes.h"
#include "recfile/version_line.h"

namespace kestran::driver {

namespace {

// The adjacent literals join into one string, so each line must carry its own \n. The lines stay
// within 80 columns. The file names, switches and exit codes told here are plain text, and a
// change to the program's behaviour has to be repeated here by hand.
constexpr const char* kHelp =
    "Usage: kestran /S=old /N=new [/L | /LOG=file] [/Q] [/CmdLine=file]\n"
    "       kestran -C dir /S=old /N=new [switches]\n"
    "       kestran --backup /S=old /N=new [switches]\n"
    "       kestran --dry-run /S=old /N=new\n"
    "       kestran --undo [/L | /LOG=file] [/Q]\n"
    "       kestran --help | --version\n"
    "\n"
    "Gives every user of the old security level in OVUSERS.DAT (in the current\n"
    "directory, or dir) the new level, rewriting each such record in place.\n"
    "\n"
    "DOS switches (a - may stand for /, a : for =, letters in any case):\n"
    "  /S=n           the security level to look for\n"
    "  /N=n           the level to give those users\n"
    "  /L             log every change to KESTRAN.LOG\n"
    "  /LOG=file      log every change to file (implies /L)\n"
    "  /Q             quick mode: no progress bar, no recent changes, no count\n"
    "  /CmdLine=file  read more switches from a text file\n"
    "  /?, /H         show the usage screen (exit code 1)\n"
    "\n"
    "Both levels must be given, each with its number after = or : (/N=0 gives\n"
    "level 0). One level alone, both levels 0, or none given, show the usage\n"
    "screen.\n"
    "\n"
    "Options:\n"
    "  --dry-run      list the users who would change, and change nothing\n"
    "  --backup       first copy OVUSERS.DAT to OVUSERS.BAK, replacing an older\n"
    "                 copy; to put the whole file back, stop the board and copy it\n"
    "  --undo         take back the last run not yet taken back, from the journal\n"
    "                 OVUSERS.JNL, beside the running board: each of its users\n"
    "                 still at the level it gave gets the old level back; one\n"
    "                 the board has changed since is left alone and named\n"
    "  -C dir, --directory=dir\n"
    "                 work in dir as if started there (user file, logs, backup)\n"
    "  --help         show this text and exit\n"
    "  --version      show the version and exit\n"
    "Any other word beginning with -- is refused (usage screen, exit code 1).\n"
    "\n"
    "Example: users of level 10 get level 20, and KESTRAN.LOG lists each of them:\n"
    "  kestran /S=10 /N=20 /L\n"
    "\n"
    "Exit code 0 after a completed run; 1 also when OVUSERS.DAT was replaced\n"
    "during the run or standard output cannot be written. More: man kestran\n";

}  // namespace

std::string HelpText() { return kHelp; }

std::string VersionText(std::string_view way_of_writing) {
  // KESTRAN_VERSION must expand to a string literal, because it is joined to its neighbours at
  // compile time.
  std::string text = "kestran " KESTRAN_VERSION "\n";
  text += recfile::EngineVersionLine();
  text += " (";
  text += way_of_writing;
  text += ")\n";
  return text;
}

std::optional<int> AnswerInformationOptions(const std::vector<std::string>& arguments,
                                            platform::Process& process, std::string_view (*way_of_writing)()) {
  // The choice is made once, so a later --version does not add to the answer of an earlier --help.
  dosrt::GnuOption asked = dosrt::FirstInformationOption(arguments);
  if (asked == dosrt::GnuOption::kNone) return std::nullopt;
  std::string answer = asked == dosrt::GnuOption::kHelp ? HelpText() : VersionText(way_of_writing());
  // The answer goes out in one write, whose result is 0 for success or a system error number that
  // SystemErrorText can put into words.
  int failure = process.WriteHandle(platform::kStandardOutput, answer);
  if (failure == 0) return platform::exit_code::kDone;
  std::string line = "kestran: standard output: " + std::string(dosrt::SystemErrorText(failure)) + "\n";
  // The result of this write is not looked at: standard error is the last place to tell of a
  // failure, and the exit code reports it as well.
  process.WriteHandle(platform::kStandardError, line);
  return platform::exit_code::kStoppedEarly;
}

}  // namespace kestran::driver
