// TComm64 (being written).
#include "async64.h"
