/*
 * Builds a share record whose own five texts start out empty.
 */
#include "pro/model/ShareFileModel.h"

namespace pro {

CShareFileModel::CShareFileModel() {}

CShareFileModel::~CShareFileModel() {}

}  // namespace pro
