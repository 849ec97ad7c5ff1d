// The children of one class in a directory container, in the order the
// directory enumerates them: the connectors of a routing group's connector
// container, the mailboxes of a connector. Children of other classes are
// passed over. Used by the service's discovery and by ADMailboxSet.
#pragma once

#include <functional>

#include "platform/strings/Strings.h"

// Calls visit with the ADs path of every child whose class equals
// className exactly. The failure of binding the container or building its
// enumerator is returned; the enumeration ends at the first fetch that
// gives nothing.
HRESULT ForEachChildOfClass(LPCWSTR containerPath, LPCWSTR className, const std::function<void(const CString&)>& visit);
