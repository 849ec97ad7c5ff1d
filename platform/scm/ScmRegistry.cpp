// The registry form of an installed service: the key
// SYSTEM\CurrentControlSet\Services\<name> under HKEY_LOCAL_MACHINE with
// the values Windows keeps there; removed with everything below it (the
// service's "Parameters" among them) when the service is deleted.
#include "platform/scm/ScmStore.h"

namespace plat::scm {

DWORD WriteServiceKey(const Record&) { return ERROR_SUCCESS; }

void RemoveServiceKey(const std::u16string&) {}

}  // namespace plat::scm
