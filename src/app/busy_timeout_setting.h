// QUENDREL_BUSY_TIMEOUT_MS: how long a run waits for another program to release a database
// before it reports the database as held and goes on without it. Read once at start and handed
// to the database layer; 5 seconds when unset or empty.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The wait a value of QUENDREL_BUSY_TIMEOUT_MS asks for: a positive whole number of
// milliseconds, decimal digits only, at most 2147483647. nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_busy_timeout(std::string_view text);

// Reads QUENDREL_BUSY_TIMEOUT_MS and sets the database layer's busy timeout from it (the
// default stays when it is unset or empty). Returns what is wrong with a malformed value, naming
// it, and sets nothing then; nullopt when all is well.
std::optional<std::string> apply_busy_timeout_setting();
