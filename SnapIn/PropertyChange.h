// The change packet with which a property page asks the snap-in, on the
// console's main thread, to save or create a directory object. The page
// allocates it with the task allocator; the receiver (CComponentData or
// CComponent) acts on it and frees it in every case. The configuration
// object is not the receiver's: the node and the sheet's pages share it,
// and a new object lives as long as the sheet that edits it.
#pragma once

#include "platform/base/WinTypes.h"

class ADConfig;
class CBaseNode;

enum PropertyChangeKind : DWORD {
    PCK_NEW_OBJECT = 0,
    PCK_MODIFIED = 1,
    PCK_NEW_MAILBOX = 2,
};

struct PropertyChangeParam {
    LONG_PTR notifyHandle;
    PropertyChangeKind kind;
    ADConfig* config;
    CBaseNode* node;
};
