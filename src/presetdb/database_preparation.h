// The whole road of a run through the preset database: naming system and patterns, the machine
// copy put in place (integrated runs), PRESET_DEFS rebuilt and filled in the component source
// database, the old values taken over, the component database replaced by a copy of the
// component source database, and the source file's time stamps given back.
#pragma once

void WorkOnMDB();
