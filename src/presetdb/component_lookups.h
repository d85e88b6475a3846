// Bringing the existing component database into line with the rows being generated, before its
// values are taken over: the old category column name, and the variable names of the other
// naming system. Both work on the component database file (GetPathOCXMDB) and do nothing when it
// does not exist. Each reports its failures under its own name and goes on.
#pragma once

#include <string>

// Renames a column CATEGORIE (any letter case) of the component database's PRESET_DEFS to
// "category_id", keeping its values.
void CategorieNachCategoryID();

// Switches the component database's rows named the other system's way to the project's naming:
// for SystemIndex 0 rows whose var_name equals name1 get name0; for 1 rows named name0 get name1.
void VarNameInQuelleErsetzen(const std::string& name0, const std::string& name1);
