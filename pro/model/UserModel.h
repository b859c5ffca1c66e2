#pragma once

#include <map>
#include <string>

namespace pro {

// The signed-in user as the sign-in reply describes it.
class CUserModel {
public:
    CUserModel();
    void Clear();

    std::string m_strUserId;
    std::string m_strUserName;
    std::string m_strResource;  // sent by every later request as "source"
    std::string m_strUserKey;
    std::string m_strCookie;    // the whole text of the Cookie line
    std::string m_strFaceUrl;
    std::string m_strEmail;
    int m_nVipType;
    int m_nLiangType;
    int m_nLevel;
    bool m_bIsTamsu;
    std::string m_strMeId;
    std::string m_strTamsuId;
    std::string m_strLevelName;
    std::map<int, std::string> m_secureQuestions;
};

}  // namespace pro
