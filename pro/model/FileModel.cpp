/*
 * Starts a file record with zero numbers and false flags, which would otherwise hold indeterminate
 * values.
 */
#include "pro/model/FileModel.h"

namespace pro {

CFileModel::CFileModel()
    : file_size(0),
      file_status(0),
      download_count(0),
      is_share(false),
      is_mark(false),
      has_pass(false),
      has_desc(false),
      is_collect(false),
      pick_expire(false)
{
}

CFileModel::~CFileModel() {}

}  // namespace pro
