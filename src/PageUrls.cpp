#include "src/PageUrls.h"

#ifndef KIV_DEFAULT_VIP_PAGE_URL
#define KIV_DEFAULT_VIP_PAGE_URL "https://vip.kiv.invalid/"
#endif

namespace PageUrls {

wxString VipUpgradePage()
{
    return wxString::FromUTF8(KIV_DEFAULT_VIP_PAGE_URL "?p=kqz");
}

}  // namespace PageUrls
