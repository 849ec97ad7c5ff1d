// A marker whose address names the module (program or shared library) that
// the including source file is linked into: every translation unit has its
// own copy. Calls that look up the caller's resources (CString::LoadString,
// AfxFormatString1) take it as a default argument, so the caller's module
// is known without guessing from return addresses.
#pragma once

namespace plat {
namespace {
[[maybe_unused]] const char kModuleAnchor = 0;
}  // namespace
}  // namespace plat
