#pragma once

#include <cstdio>
#include <string>

#include "pro/http/XPHttpClientEx.h"
#include "pro/transfer/download/BlockBytes.h"

namespace transfer {

class ITaskObj;
class DownloadTaskObj;
struct DownloadObj;

// Where a block download hands each full block: write the first `size`
// bytes of `data` at `offset`; the callee may take `data` over.
typedef void (*BlockWriteCallback)(FILE* file, long long offset, long long size, BlockBytes& data, int blockIndex,
                                   DownloadTaskObj* task);
// Bytes received for the task (its transferred size grows by them).
typedef void (*BlockProgressCallback)(ITaskObj* task, long long delta);

// One ranged GET over `client` of the download that `connection`
// describes, from its block on, streaming on into each following block it
// can claim: the task's block table as the client's block source
// (XPHttpClientEx::DownloadBlocks). True: the connection ended normally.
// False: the block being read failed and is free again (or the connection
// has no task).
bool DownloadConnection(XPHttpClientEx& client, const std::string& url, DownloadObj& connection,
                        BlockWriteCallback write, BlockProgressCallback progress);

}  // namespace transfer
