#include "app/interface_texts.h"

#include <algorithm>
#include <optional>

#include "core/guard.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/file_names.h"
#include "platform/process_identity.h"
#include "settings/ini_access.h"
#include "settings/ini_file.h"

HelpTextTable HelpTexts;

namespace {

// The language of the design-time texts: under it a missing caption is filled with the caption
// the control has; under any other language with "0".
const std::string kDesignLanguage = "1031";

// "0" and "" both mean: the file supplies no text for this entry.
bool supplies_text(const std::string& value) { return !value.empty() && value != "0"; }

bool takes_caption(const std::string& upper_type) {
  return upper_type == "LABEL" || upper_type == "COMMANDBUTTON" || upper_type == "CHECKBOX";
}

// A control belongs to a group when another control of the list has the same name.
bool grouped(const ControlList& controls, const WindowControl& control) {
  std::string name = control.name();
  return std::any_of(controls.begin(), controls.end(), [&](const WindowControl* other) {
    return other != &control && other->name() == name;
  });
}

// Caption_<name>[<index>]_<tag>: the name part of a control's entries.
std::string key_name(const WindowControl& control, bool in_group) {
  if (!in_group) return control.name();
  std::optional<int> index = control.index();
  if (!index)
    throw Failure(errnum::kInvalidArgument, quendrel::program_file_name(),
                  "Control " + control.name() + " shares its name but has no index");
  return control.name() + std::to_string(*index);
}

void load_caption_and_help(WindowControl& control, const std::string& name, const std::string& code,
                           const std::string& path) {
  std::string key = "Caption_" + name + "_" + control.tag();
  std::string caption = LoadIniString(code, key, path, false);
  if (supplies_text(caption)) {
    control.set_caption(caption);
  } else if (code != kDesignLanguage) {
    SaveIni(std::string("0"), code, key, path);
  } else {
    SaveIni(control.caption(), code, key, path);
  }

  int id = control.help_id();
  if (id == 0) return;
  std::string help_key = "Help" + std::to_string(id);
  std::string& entry = HelpTexts.at(id);
  entry = LoadIniString(code, help_key, path, false);
  if (!supplies_text(entry)) SaveIni(std::string("0"), code, help_key, path);
}

void load_tool_tip(WindowControl& control, const std::string& name, const std::string& code,
                   const std::string& path) {
  std::string key = "TTT_" + name + "_" + control.tag();
  std::string tip = LoadIniString(code, key, path, false);
  if (supplies_text(tip)) {
    control.set_tool_tip(tip);
  } else {
    SaveIni(std::string("0"), code, key, path);
  }
}

}  // namespace

const std::string& HelpTextTable::at(int id) const {
  if (id < kFirstId || id > kLastId)
    throw Failure(errnum::kSubscriptOutOfRange, quendrel::program_file_name(),
                  "Subscript out of range: help id " + std::to_string(id));
  return texts_[id - kFirstId];
}

std::string& HelpTextTable::at(int id) {
  return const_cast<std::string&>(static_cast<const HelpTextTable&>(*this).at(id));
}

void HelpTextTable::clear() {
  for (std::string& text : texts_) text.clear();
}

std::string LanguageFilePath() {
  return quendrel::program_directory() + "\\" +
         quendrel::language_file_name(quendrel::program_file_name());
}

std::string GetLanguage() {
  Guard guard("GetLanguage");
  std::string path;
  std::string value;
  std::string language;
  guard.step([&] { path = LanguageFilePath(); });
  guard.step([&] { value = LoadIniString("Language", "Language", path, false); });
  guard.step([&] {
    if (value.empty()) {
      SaveIni(kDesignLanguage, "Language", "Language", path);
      language = kDesignLanguage;
    } else {
      language = value;
    }
  });
  return language;
}

void LoadToolTipTexts(const ControlList& controls) {
  // A language file that is there but cannot be read is reported once, and the window keeps its
  // built-in texts: nothing is read from it or written back into it. The texts reach no database,
  // so the run goes on.
  //
  // The file is read once and the entries it lacks go back into it in one replacement, when the
  // texts are loaded.
  std::optional<quendrel::IniFileBatch> language_file;
  bool readable = guarded("LoadToolTipTexts", [&] { language_file.emplace(LanguageFilePath()); });
  if (!readable) return;
  std::string code = GetLanguage();
  std::string path = LanguageFilePath();
  Guard guard("LoadToolTipTexts");
  for (WindowControl* control : controls) {
    bool in_group = grouped(controls, *control);
    guard.step_unreported([&] {
      std::string name = key_name(*control, in_group);
      if (takes_caption(quendrel::ascii_upper(control->type_name())))
        load_caption_and_help(*control, name, code, path);
      if (quendrel::ascii_upper(control->tag()).find("NOTTT") == std::string::npos)
        load_tool_tip(*control, name, code, path);
    });
  }
  // A refused write is not reported, as none of the single entries' writes was.
  language_file->commit();
}
