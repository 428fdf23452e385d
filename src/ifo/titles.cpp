// placeholder: implementation in progress
#include "ifo/titles.h"
