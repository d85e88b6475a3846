#include "presetdb/additional_fields.h"

#include "core/guard.h"
#include "platform/toolkit.h"
#include "presetdb/preset_tables.h"
#include "settings/file_locations.h"
#include "settings/ini_access.h"

std::optional<std::vector<std::string>> AdditionalFields;
std::string AdditionalFieldsSql;
int16_t AdditionalFieldCount = 0;

std::vector<std::string> GetAdditionalFieldsMDB() {
  Guard guard("GetAdditionalFieldsMDB");
  std::vector<std::string> names{""};

  std::string entry;
  guard.step(
      [&] { entry = LoadIniString("Project", "DataBaseAdditionalFields", GetCFGPath(), false); });
  // "part" always comes first: the takeover needs it to tell the presets' parts apart.
  std::string rest = entry.empty() ? std::string(presetdb::kPartColumn)
                                   : std::string(presetdb::kPartColumn) + "," + entry;

  // Names are taken exactly as they stand between the commas: no trimming, no case change, and
  // an empty name where two commas meet or the entry ends with one.
  for (;;) {
    quendrel::toolkit().process_events();
    size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      names.push_back(rest);
      break;
    }
    names.push_back(rest.substr(0, comma));
    rest.erase(0, comma + 1);
  }
  return names;
}

void GetAddFields() {
  Guard guard("GetAddFields");
  guard.step([&] { AdditionalFields = GetAdditionalFieldsMDB(); });
  if (!AdditionalFields) return;

  // Rebuilt from the list every time, so a second call gives the same fragment, not a longer one.
  std::string sql;
  for (size_t i = 1; i < AdditionalFields->size(); ++i) {
    sql += ", PRESET_DEFS." + (*AdditionalFields)[i];
  }
  AdditionalFieldsSql = sql;

  // The entry holds at most 254 characters (LoadIniString), so at most 256 names: the count
  // always fits.
  AdditionalFieldCount = static_cast<int16_t>(AdditionalFields->size() - 1);
}
