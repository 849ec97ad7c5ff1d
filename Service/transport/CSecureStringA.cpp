/*
 * Converts the wide text in the constructor; the destructor wipes the characters.
 */
#include "Service/transport/CSecureStringA.h"

#include "platform/strings/WipeString.h"

CSecureStringA::CSecureStringA(LPCWSTR text) : CStringA(text) {}

CSecureStringA::~CSecureStringA() { WipeStringA(*this); }
