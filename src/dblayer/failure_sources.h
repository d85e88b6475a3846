// The sources that the database layer's failures name: the object of the original database
// engine whose operation failed, as the program's reports and logs show it ("DAO.Field /
// CreateRecordSets (Nr. 3163)"). Every file of the layer takes them from here.
#pragma once

namespace dblayer {

inline constexpr const char* kSourceDatabase = "DAO.Database";
inline constexpr const char* kSourceTableDefs = "DAO.TableDefs";
inline constexpr const char* kSourceTableDef = "DAO.TableDef";
inline constexpr const char* kSourceFields = "DAO.Fields";
inline constexpr const char* kSourceField = "DAO.Field";
inline constexpr const char* kSourceRecordset = "DAO.Recordset";

}  // namespace dblayer
