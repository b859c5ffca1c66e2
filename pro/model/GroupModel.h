#pragma once

// The records of the circles replies that describe circles and their
// members. Each response fills a record from its own keys (see the field
// tables in pro/GroupResponse.cpp): a field that a response does not read
// keeps its construction value there.

#include <string>
#include <vector>

namespace pro {

// A circle; also an entry of the "loadGroups" reply (with its subgroups).
class CGroupModel {
public:
    std::string gid;
    std::string name;
    std::string avatar;
    std::string creator_id;
    std::string creator_name;
    std::string create_time;
    std::string auth_question;
    std::string auth_answer;
    std::string category;
    std::string area;
    std::string cate_name;
    std::string cate_id;
    std::string desc;
    std::string logo;
    std::string icon;
    std::vector<std::string> subgroup;
    long long browse_count = 0;
    long long reply_count = 0;
    long long members = 0;
    long long limits = 0;
    int gp_type = 0;
    int auth_type = 0;
    int parent_id = 0;
    int grade = 0;
    int count = 0;
    // These three follow the reply truth rule: the text "0" is true.
    bool is_member = false;
    bool unaudited = false;
    bool joinable = false;
};

// The card of one member of a circle.
class CGroupMemberModel {
public:
    std::string gid;
    std::string uid;
    std::string user_name;
    std::string ban_expire;
    std::string join_time;
    std::string last_post_time;
    std::string last_login_time;
    std::string last_update_time;
    std::string privacy;
    std::string join_from;
    std::string cate_id;
    std::string alias_name;
    std::string mobile;
    std::string q_weibo;
    std::string q_sex;
    std::string q_birth;
    std::string remark;
    std::string email;
    std::string q_website;
    std::string q_hometown;
    std::string q_addr;
    std::string q_corp;
    std::string q_depart;
    std::string q_office;
    std::string q_hometown_code;
    std::string manage_power;
    std::string user_face;
    std::string sign;
    std::string location;
    std::string gender;
    std::string birth;
    std::string animal;
    std::string zodiac;
    std::string blood_type;
    std::string face_m;
    std::string face_l;
    std::string level_desc;
    std::string cate_name;
    int level = 0;
    int topics = 0;
    int replies = 0;
    int digests = 0;
    int attachments = 0;
    bool is_banned = false;
    bool is_vip = false;
    bool is_member = false;
    bool is_friend = false;
};

// One circle notice.
class CGroupNoticeModel {
public:
    std::string nid;
    std::string uid;
    std::string gid;
    std::string uqd;
    std::string category;
    std::string subject;
    int type = 0;
};

// Which management menu entries the signed-in user sees in one circle.
class CGroupManagerModel {
public:
    std::string message;
    std::string basic;
    std::string category;
    std::string recycle;
    std::string topics;
    std::string members;
    std::string links;
    std::string myaccess;
    std::string files;
    std::string sms;
    std::string files_recycle;
    std::string task;
    std::string all;
    std::string profile;
    bool is_owner = false;
    bool is_manager = false;
};

}  // namespace pro
