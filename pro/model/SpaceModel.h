#pragma once

#include <string>

namespace pro {

// The quota of the signed-in account, as texts for display and in bytes.
class CSpaceModel {
public:
    CSpaceModel();
    void Clear();

    std::string m_strUsedPercent;
    std::string m_strTotalSize;
    std::string m_strUsedSize;
    std::string m_strRemainSize;
    long long m_nTotalSize;
    long long m_nUsedSize;
    long long m_nRemainSize;
};

}  // namespace pro
