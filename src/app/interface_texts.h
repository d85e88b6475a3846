// The window's translatable texts: captions, tool tips and help texts come from the language
// file, in the section of the current language, and every entry the file lacks is written back,
// so that after the first run the file lists everything that can be translated.
//
//   [Language]
//   Language=1031                     the language code (1031, German, when missing)
//   [1031]
//   Caption_Header_=Quendrel - Konfiguration
//   TTT_CommandOK_=0                  "0" or empty: the file supplies no text
//   Help1=0                           help text for help id 1; "<CRLF>" marks a line break
//
// Keys are "Caption_" / "TTT_", the control's name, its index when it belongs to a group of
// like-named controls, "_" and its tag text. The file is read and written only through
// LoadIniString and SaveIni, inside one IniFileBatch (settings/ini_file.h): the file is read once
// and the entries it lacks are written back in one replacement.
#pragma once

#include <string>

#include "app/window_controls.h"

// The table of help texts, indexed by help id 1 to 100; filled by LoadToolTipTexts, read by the
// context help. An entry holds the text exactly as read, empty or "0" included.
class HelpTextTable {
 public:
  static constexpr int kFirstId = 1;
  static constexpr int kLastId = 100;

  // The text of a help id. Throws a Failure (9, subscript out of range) for an id outside 1..100.
  const std::string& at(int id) const;
  std::string& at(int id);

  // Empties every entry (for tests; a run fills the table once).
  void clear();

 private:
  std::string texts_[kLastId - kFirstId + 1];
};

extern HelpTextTable HelpTexts;

// The language file: program directory, "\", program file name, ".ini".
std::string LanguageFilePath();

// The language code from [Language] Language of the language file; when it is missing or empty,
// "1031" is written there and returned. Reports failed steps as "GetLanguage".
std::string GetLanguage();

// Applies the language file's captions and tool tips to the controls, in the order given, fills
// HelpTexts and writes back the entries the file lacks. Captions and help texts concern labels,
// command buttons and check boxes; tool tips every control whose tag does not contain "NOTTT" in
// any letter case. A failure while one control is worked on (a property it does not have, a help
// id outside 1..100) abandons that control without a report; entries already written for it stay.
// A language file that is there but cannot be read is reported once as "LoadToolTipTexts" and
// left alone: the controls keep their built-in texts.
void LoadToolTipTexts(const ControlList& controls);
