// The page commands' names live with the command permissions that grant
// them, in the configuration; the dispatcher matches the same names.
#pragma once

#include "config/commands.h"
