#include "pro/TransferRequest.h"

namespace pro {

CTransferRequest::CTransferRequest() {}

CTransferRequest::~CTransferRequest() {}

bool CTransferRequest::madeProgress(CHttpResponse*, long long) { return true; }

CHttpResponse* CTransferRequest::upload(void*, ITransferProgressDelegate*) { return nullptr; }

}  // namespace pro
