// placeholder: implementation in progress
#include "aob/ps_headers.h"
