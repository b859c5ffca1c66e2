/*
 * Supplies the addresses of the service's pages, each from a macro whose default here applies only
 * when the build has not defined it.
 */
#include "src/PageUrls.h"

#ifndef KIV_DEFAULT_VIP_PAGE_URL
#define KIV_DEFAULT_VIP_PAGE_URL "https://vip.kiv.invalid/"
#endif
#ifndef KIV_DEFAULT_HOME_PAGE_URL
#define KIV_DEFAULT_HOME_PAGE_URL "https://www.kiv.invalid/"
#endif
#ifndef KIV_DEFAULT_REGISTER_PAGE_URL
#define KIV_DEFAULT_REGISTER_PAGE_URL "https://passport.kiv.invalid/register"
#endif
#ifndef KIV_DEFAULT_PASSWORD_PAGE_URL
#define KIV_DEFAULT_PASSWORD_PAGE_URL "https://passport.kiv.invalid/password"
#endif

namespace PageUrls {

wxString VipUpgradePage()
{
    // Adjacent literals are joined at compile time, so the macro must be a string literal and must
    // not carry a query already.
    return wxString::FromUTF8(KIV_DEFAULT_VIP_PAGE_URL "?p=kqz");
}

wxString HomePage()
{
    return wxString::FromUTF8(KIV_DEFAULT_HOME_PAGE_URL);
}

wxString RegisterPage()
{
    return wxString::FromUTF8(KIV_DEFAULT_REGISTER_PAGE_URL);
}

wxString PasswordRecoveryPage()
{
    return wxString::FromUTF8(KIV_DEFAULT_PASSWORD_PAGE_URL);
}

}  // namespace PageUrls
