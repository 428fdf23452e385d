// The command line: "-o DIR", "-pp NNN", "--jobs N", "-g files ..." into the
// track table.
#pragma once

#include "common/track_table.h"

constexpr int32_t MAX_JOBS = 256;

// The cores this process may run on (its affinity mask), 1 to MAX_JOBS: the
// default of "--jobs".
int32_t usable_cores();

// Parses argv[1..argc-1] into the table and the run values. Ends the run
// with an "ERR: " line on a fault. The track records point into argv.
void parse_command_line(int argc, char** argv, TrackTable* table, RunValues* run);
