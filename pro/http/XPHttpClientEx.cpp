#include "pro/http/XPHttpClientEx.h"

#include "pro/common/Utils.h"

XPHttpClientEx::XPHttpClientEx() : m_nHttpCode(0), m_nHttpContentLength(0) {}

XPHttpClientEx::~XPHttpClientEx() {}

std::string XPHttpClientEx::MakeBoundary(long long nowMs)
{
    return std::string(23, '-') + "kivupload." + Utils::StringI2S(nowMs);
}

bool XPHttpClientEx::Upload(const std::string&, void*, std::string& reply, bool&, ITransferProgressDelegate*)
{
    reply.clear();
    return false;
}
