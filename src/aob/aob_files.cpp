// placeholder: implementation in progress
#include "aob/aob_files.h"
