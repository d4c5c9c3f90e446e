// The end of the database a run finishes with.
#pragma once

#include "relay/store/data.h"

namespace orva::relay::store {

// Freeing the millions of small records of a large database one by one
// takes a tenth of a second, while the system takes all of a process's
// memory back at once when it exits. A database handed here is therefore
// never freed: it stays reachable until the program ends. Only for the
// database a run ends with, right before the one-shot program returns:
// every other database is dropped as usual, so that memory holds no more
// than one at a time.
//
// Builds with the address or leak sanitizer free it here after all, so that
// their leak check at exit still sees every leak of the code under test.
void LeaveToExit(StoreData&& data);

}  // namespace orva::relay::store
