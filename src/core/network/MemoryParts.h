#pragma once

#include "network/HTTPRequest.h"

namespace veyla {

// Reads the request's file parts into memory and removes their files, so a request that may
// wait long (an outage, a server that keeps refusing) leaves nothing in the clear on disk. A
// part whose file cannot be read whole stays as it is.
void takeFilesIntoMemory(HTTPRequest& request);

} // namespace veyla
