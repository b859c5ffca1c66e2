#pragma once

#include <string>

namespace pro {

// The records of the notes replies. Times, ids and counts stay the texts
// the reply gives.

// A note in a list.
class CNoteBookModel {
public:
    CNoteBookModel();

    std::string nid;
    std::string title;
    bool mark;
    std::string create_time;
    std::string update_time;
    std::string cid;
    std::string name;
};

// One note in full.
class CNoteBookDetailModel {
public:
    CNoteBookDetailModel();

    std::string nid;
    std::string uid;
    std::string title;
    std::string content;
    std::string original_content;
    bool mark;
    std::string create_time;
    std::string update_time;
    std::string archive_month;
    std::string archive_day;
    std::string cid;
    std::string type;
    std::string from;
    std::string crond;
    std::string attachment;
    std::string ext1;
    std::string name;
    std::string tips_time;
};

// A note category.
class CNoteBookCategoryModel {
public:
    std::string cid;
    std::string name;
    std::string count;
};

// The status part of a search reply.
class CNoteBookSearchModel {
public:
    std::string state;
    std::string message;
    std::string total;
    std::string hasnext;
};

}  // namespace pro
