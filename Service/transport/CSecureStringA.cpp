#include "Service/transport/CSecureStringA.h"

#include "Service/transport/WipeString.h"

CSecureStringA::CSecureStringA(LPCWSTR text) : CStringA(text) {}

CSecureStringA::~CSecureStringA() { WipeStringA(*this); }
