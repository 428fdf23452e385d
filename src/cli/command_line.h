// The command line: "-o DIR", "-pp NNN", "-g files ..." into the track table.
#pragma once

#include "common/track_table.h"

// Parses argv[1..argc-1] into the table and the run values. Ends the run
// with an "ERR: " line on a fault. The track records point into argv.
void parse_command_line(int argc, char** argv, TrackTable* table, RunValues* run);
