/*
 * Clears `mark` in both note records, since a plain bool starts indeterminate.
 */
#include "pro/model/NoteBookModel.h"

namespace pro {

CNoteBookModel::CNoteBookModel() : mark(false) {}

CNoteBookDetailModel::CNoteBookDetailModel() : mark(false) {}

}  // namespace pro
