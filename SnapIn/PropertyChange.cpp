#include "SnapIn/PropertyChange.h"

#include "platform/mmc/Mmc.h"

void PostPropertyChange(PropertyChangeParam* packet) {
    // The console owns the packet from here, whatever it answers.
    MMCPropertyChangeNotify(packet->notifyHandle, reinterpret_cast<LPARAM>(packet));
}

void FreePropertyChangeParam(PropertyChangeParam* packet) {
    if (!packet) return;
    delete packet->hold;
    CoTaskMemFree(packet);
}
