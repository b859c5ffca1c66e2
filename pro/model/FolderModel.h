#pragma once

#include <string>

#include "pro/model/ObjectModel.h"

namespace pro {

// A folder of the net disk. `password` is the folder's access password as
// the reply gives it: never logged or written anywhere.
class CFolderModel : public CObjectModel {
public:
    CFolderModel();
    ~CFolderModel() override;
    CFolderModel(const CFolderModel&) = default;
    CFolderModel& operator=(const CFolderModel&) = default;

    std::string parent_id;
    std::string category_name;
    std::string category_cover;
    std::string category_desc;
    std::string password;
    std::string ptime;
    std::string utime;
    int category_file_count;
    int category_order;
    bool is_share;
    bool has_pass;
    bool can_delete;
};

}  // namespace pro
