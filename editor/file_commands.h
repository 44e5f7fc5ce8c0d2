// The Save and Load commands.
#pragma once

#include "editor/load.h"
#include "editor/save.h"
