#pragma once

#include <string>

#include "pro/model/FileModel.h"

namespace pro {

// One share of the SMS share list. Only the five share fields are filled;
// the inherited file fields keep their construction values.
class CShareFileModel : public CFileModel {
public:
    CShareFileModel();
    ~CShareFileModel() override;
    CShareFileModel(const CShareFileModel&) = default;
    CShareFileModel& operator=(const CShareFileModel&) = default;

    std::string user_name;
    std::string share_id;
    std::string from_mobile;
    std::string code;
    std::string time;
};

}  // namespace pro
