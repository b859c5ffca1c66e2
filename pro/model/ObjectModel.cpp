/*
 * Starts `kind` at 0, the folder value, so a file record needs it set to 1.
 */
#include "pro/model/ObjectModel.h"

namespace pro {

CObjectModel::CObjectModel() : kind(0) {}

CObjectModel::~CObjectModel() {}

}  // namespace pro
