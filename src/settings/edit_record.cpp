#include "settings/edit_record.h"

#include "core/identity.h"
#include "core/guard.h"
#include "platform/codepage.h"
#include "platform/process_identity.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

namespace quendrel {

std::string encode_editor(std::string_view environment_entry) {
  std::string_view value = environment_entry;
  if (size_t equals = value.find('='); equals != std::string_view::npos)
    value = value.substr(equals + 1);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : utf8_to_cp1252(value)) {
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
  guard.step([&] { SaveIni(program, "Info", "S_Prog", GetCFGPath()); });

  std::string editor;
  guard.step([&] { editor = quendrel::encode_editor(quendrel::first_environment_entry()); });
  guard.step([&] { SaveIni(editor, "Info", "S_Editor", GetCFGPath()); });
}
