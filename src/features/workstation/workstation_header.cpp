#include "features/workstation/workstation_header.h"
