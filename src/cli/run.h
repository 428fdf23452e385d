// The run driver: banner, command line, directories, probing with the
// layout report, the file writers in order, the final table.
#pragma once

// Returns the process exit status: 0 for a run without errors, 1 after an
// "ERR: " line.
int quorvel_run(int argc, char** argv);
