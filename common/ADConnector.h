// A connector object (class "vantrelltdKbo2"): the ADConfig that names the
// connector's ten attributes. Used by the service's connectors and by the
// console's connector node and pages.
#pragma once

#include "common/ADConfig.h"

class ADConnector : public ADConfig {
public:
    explicit ADConnector(LPCWSTR adsPath) : ADConfig(adsPath) {}
    ADConnector(const ADConfig& other) : ADConfig(other) {}
    ADConnector(const ADConnector& other) = default;
    ADConnector& operator=(const ADConnector& other) = default;

    const LPCWSTR* GetAttributeNames() const override;
};
