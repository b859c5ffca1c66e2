#pragma once

// The records of the friend manager replies. Each reply fills its own set
// of keys (see pro/FriendManagerResponse.cpp); the rest keep their
// construction values.

#include <string>
#include <vector>

namespace pro {

// One user: a friend of a list or a profile. Numbers other than `age` stay
// the texts the reply gives.
class CFriendModel {
public:
    std::string user_id;
    std::string user_name;
    std::string remark;
    std::string group_id;
    std::string group_name;
    std::string mobile;
    std::string email;
    std::string hometown;
    std::string address;
    std::string introduce;
    std::string blood_type;
    std::string animal;
    std::string star;
    std::string birthday;
    std::string last_login;
    std::string face_s;
    std::string face_m;
    std::string face_l;
    std::string location;
    std::string sign;
    std::string user_face;
    std::string location_link;
    std::string location_links;
    std::string location_birth;
    std::string stime;
    int age = 0;
    // Non-zero numbers are true: a gender of 1 and one of 2 both read true.
    bool online = false;
    bool gender = false;
};

// One friend group with its members. `total` is the service's number;
// nothing compares it with the length of `friends`.
class CFriendGroupModel {
public:
    std::string group_id;
    std::string group_name;
    int total = 0;
    std::vector<CFriendModel> friends;
};

}  // namespace pro
