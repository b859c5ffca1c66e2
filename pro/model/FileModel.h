#pragma once

#include <string>

#include "pro/model/ObjectModel.h"

namespace pro {

// A file of the net disk. The question and answer are the file's own
// access question, kept as the reply gives them.
class CFileModel : public CObjectModel {
public:
    CFileModel();
    ~CFileModel() override;
    CFileModel(const CFileModel&) = default;
    CFileModel& operator=(const CFileModel&) = default;

    std::string pick_time;
    std::string user_ptime;
    std::string real_user_ptime;
    std::string sha1;
    std::string ico;
    std::string file_id;
    std::string file_tag;
    std::string file_description;
    std::string file_type;
    std::string user_ip;
    std::string user_utime;
    std::string pick_code_old;
    std::string file_name_sort;
    std::string file_question;
    std::string file_answer;
    long long file_size;  // bytes
    int file_status;
    int download_count;
    bool is_share;
    bool is_mark;
    bool has_pass;
    bool has_desc;
    bool is_collect;
    bool pick_expire;
};

}  // namespace pro
