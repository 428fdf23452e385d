// placeholder: implementation in progress
#include "aob/aob_files.h"

int write_aob_files(const std::string&, int, TrackInfo*, int) { return 0; }
