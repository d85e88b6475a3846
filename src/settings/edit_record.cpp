#include "settings/edit_record.h"

#include "core/guard.h"
#include "core/identity.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/process_identity.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

namespace quendrel {

std::string encode_editor(std::string_view identification) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : utf8_to_cp1252(identification)) {
    if (c == '-' || c == '_') continue;
    unsigned code = static_cast<unsigned char>(c) + 5u;
    std::string group;
    do {
      group.insert(group.begin(), kDigits[code % 16]);
      code /= 16;
    } while (code > 0);
    encoded += group;
  }
  return encoded;
}

}  // namespace quendrel

void WriteEditInfo() {
  Guard guard("WriteEditInfo");
  std::string program;
  guard.step([&] {
    quendrel::ProgramVersion version = quendrel::program_version();
    program = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.revision) +
              (IntegratedMode ? " - Integrated" : " - Standalone");
  });
  std::string editor;
  guard.step([&] { editor = quendrel::encode_editor(quendrel::login_name()); });
  // Both entries go into the file in one replacement: the record is the old one or the new one,
  // never a new S_Prog beside an old S_Editor.
  std::string path;
  int16_t written = 1;
  guard.step([&] {
    path = GetCFGPath();
    written = SaveIniEntries({{"S_Prog", program}, {"S_Editor", editor}}, "Info", path);
  });

  // A record that did not get written must not pass for a run that left one (a read-only file,
  // a missing folder): one report for the record.
  if (written == 0) {
    guard.step([&] {
      throw Failure(errnum::kPathFileAccess, quendrel::program_file_name(),
                    "Path/File access error: the edit record (section [Info]) could not be "
                    "written to " +
                        path + "; the file is read-only or cannot be replaced.");
    });
  }
}
