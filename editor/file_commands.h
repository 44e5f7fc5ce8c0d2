// The Save and Load commands.
#pragma once

#include "files/load.h"
#include "files/save.h"
