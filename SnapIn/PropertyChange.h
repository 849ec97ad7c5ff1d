// The change packet with which a property page asks the snap-in, on the
// console's main thread, to save or create a directory object. The page
// allocates it with the task allocator; the receiver (CComponentData or
// CComponent) acts on it and frees it with FreePropertyChangeParam in
// every case. The packet keeps the configuration object (and its sheet)
// alive until then, so it does not matter when the console delivers it:
// during the sheet's apply or after the sheet has closed.
#pragma once

#include <memory>

#include "platform/base/WinTypes.h"

class ADConfig;
class CBaseNode;
class CSheetApply;

enum PropertyChangeKind : DWORD {
    PCK_NEW_OBJECT = 0,
    PCK_MODIFIED = 1,
    PCK_NEW_MAILBOX = 2,
};

// What a packet keeps alive for its receiver.
struct PropertyChangeHold {
    std::shared_ptr<ADConfig> config;
    std::shared_ptr<CSheetApply> sheet;
};

struct PropertyChangeParam {
    LONG_PTR notifyHandle;
    PropertyChangeKind kind;
    ADConfig* config;
    // The page's node as it was when the sheet opened: it may have been
    // freed since, and its address taken by another node. The receiver
    // finds the node again by its serial and never through this pointer.
    CBaseNode* node;
    ULONGLONG nodeSerial;      // 0: no node
    PropertyChangeHold* hold;  // null: the sender keeps the object alive
};

// Hands the packet to the console for its receiver.
void PostPropertyChange(PropertyChangeParam* packet);
// Frees a packet and lets go of what it kept alive.
void FreePropertyChangeParam(PropertyChangeParam* packet);
