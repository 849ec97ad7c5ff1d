// Settings of the delivery thread (CConnector::LocalSpooler) that the
// service and tests may need to see.
#pragma once

#include "platform/base/Base.h"

// Error event: a connector's delivery thread could not start, or ended
// because it could no longer wait for its data folder (inserts: the
// connector's name, the reason).
constexpr DWORD kEventDeliveryFailed = 0xE0000404;
// Warning event, once per run of a delivery thread: a message resolves to
// nobody while the administrator has no address, so it stays in the data
// folder (inserts: the connector's name, the reason).
constexpr DWORD kEventMailForNobodyWaits = 0xA0000405;

// While files wait in the data folder for a later pass (a transient refusal,
// an unreachable server, a directory that could not resolve), the thread
// runs a pass this often even when nothing changes in the folder.
constexpr DWORD kDeliveryRetryMs = 2 * 60 * 1000;
// Changes that interval for threads that wait from now on (tests).
void SetDeliveryRetryInterval(DWORD milliseconds);
