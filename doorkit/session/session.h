// The session's state lives below the kit's folders, in doorkit/shared/session.h; the session
// folder's own files reach it through this header.
#pragma once
#include "doorkit/shared/session.h"
