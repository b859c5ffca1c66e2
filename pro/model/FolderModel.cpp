/*
 * Zeroes a folder record's counts and flags; its strings start empty by themselves.
 */
#include "pro/model/FolderModel.h"

namespace pro {

CFolderModel::CFolderModel()
    : category_file_count(0), category_order(0), is_share(false), has_pass(false), can_delete(false)
{
}

CFolderModel::~CFolderModel() {}

}  // namespace pro
