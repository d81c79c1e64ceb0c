#pragma once

// The port servers: the common core and its input and output kinds.
#include "server/ports/PortServer.h"
#include "server/ports/ReadPortServer.h"
#include "server/ports/WritePortServer.h"

