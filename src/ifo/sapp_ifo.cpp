// placeholder: implementation in progress
#include "ifo/sapp_ifo.h"
