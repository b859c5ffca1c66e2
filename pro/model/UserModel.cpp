/*
 * Creates an empty user record and empties a used one again.
 */
#include "pro/model/UserModel.h"

namespace pro {

CUserModel::CUserModel() : m_nVipType(0), m_nLiangType(0), m_nLevel(0), m_bIsTamsu(false) {}

// Resets field by field: a new member needs its line here, or the previous user's value survives.
void CUserModel::Clear()
{
    m_strUserId.clear();
    m_strUserName.clear();
    m_strResource.clear();
    m_strUserKey.clear();
    m_strCookie.clear();
    m_strFaceUrl.clear();
    m_strEmail.clear();
    m_nVipType = 0;
    m_nLiangType = 0;
    m_nLevel = 0;
    m_bIsTamsu = false;
    m_strMeId.clear();
    m_strTamsuId.clear();
    m_strLevelName.clear();
    m_secureQuestions.clear();
}

}  // namespace pro
