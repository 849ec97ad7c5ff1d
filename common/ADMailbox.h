// A POP3 mailbox object (class "vantrelltdKbo2Mailbox", a child of its
// connector): the ADConfig that names the mailbox's seventeen attributes.
// Used by the service's scheduler and download threads and by the console.
#pragma once

#include "common/ADConfig.h"

class ADMailbox : public ADConfig {
public:
    explicit ADMailbox(LPCWSTR adsPath) : ADConfig(adsPath) {}
    ADMailbox(const ADConfig& other) : ADConfig(other) {}
    ADMailbox(const ADMailbox& other) = default;
    ADMailbox& operator=(const ADMailbox& other) = default;

    const LPCWSTR* GetAttributeNames() const override;
};
