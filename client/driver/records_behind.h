// A call's diagnostic records, read right behind it on the server (every
// call there clears its handle's records): after an execution, after each
// fetch the driver makes before the application asks for its rows, and
// after bytes put ahead. The reader is RecordsBehind (remote.h).
#ifndef KYVEK_DRIVER_RECORDS_BEHIND_H
#define KYVEK_DRIVER_RECORDS_BEHIND_H

#include "remote.h"
#include "statements.h"

#endif
