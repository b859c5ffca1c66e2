#pragma once

#include <string>

namespace pro {

// One item of the net disk, a file or a folder, as the reply describes it.
// Lists of mixed items hold pointers to this base; `kind` says which
// derived record a pointer designates (1 file, 0 folder). Values are kept
// as the reply gives them; the client interprets none.
class CObjectModel {
public:
    CObjectModel();
    virtual ~CObjectModel();
    CObjectModel(const CObjectModel&) = default;
    CObjectModel& operator=(const CObjectModel&) = default;

    std::string file_name;
    std::string category_id;
    std::string area_id;
    std::string dtime;
    std::string user_id;
    std::string id;
    std::string pick_code;
    int kind;
};

}  // namespace pro
