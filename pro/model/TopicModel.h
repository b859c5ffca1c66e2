#pragma once

// The records of the circles replies that describe topics, their replies
// and the comments on those. One topic record serves six replies (own
// topics, a circle's topics, one topic, topic categories, attachment files
// and the dynamics feed); each fills it from keys of its own, see the
// field tables in pro/GroupResponse.cpp.

#include <string>
#include <vector>

namespace pro {

class CTopicModel {
public:
    std::string tid;
    std::string gid;
    std::string fid;
    std::string creator_id;
    std::string creator_name;
    std::string user_face;
    std::string title;
    std::string group_name;
    std::string create_time;
    std::string last_post_time;
    std::string replies;
    std::string update_time;
    std::string category_id;
    std::string category;
    std::string pic;
    std::string content;
    std::string content_url;
    std::string attachment_id;
    std::string author_uid;
    std::string author_username;
    std::string author_face;
    std::string retweet_from;
    std::string allow_cates;
    std::string allow_uids;
    std::string anonymous;
    std::string file_id;
    std::string file_name;
    std::string file_size;
    std::string pickcode;
    std::string sha1;
    std::vector<std::string> pics;
    bool is_digest = false;
    bool is_top = false;
    bool is_top_cate = false;
    bool has_pri = false;
    bool is_locked = false;
    bool is_attachment = false;
    bool is_activity = false;
    bool is_retweet = false;
    bool has_file = false;
    bool has_image = false;
    bool has_video = false;
    int status = 0;
    int activity = 0;
    int browse_count = 0;
    int reply_count = 0;
    int highlight = 0;
    int post_from = 0;
    int supports = 0;
    int total_reward = 0;
    int fb_balance = 0;
    int fy_balance = 0;
    int attachment_count = 0;
    int order_no = 0;
    long long attachment_size = 0;
};

// A comment on a reply to a topic.
class CTopicCommentsModel {
public:
    std::string id;
    std::string creator_name;
    std::string creator_id;
    std::string user_face;
    std::string content;
    std::string create_time;
};

// A reply to a topic with its comments (its own copies).
class CTopicRepliesModel {
public:
    std::string id;
    std::string tid;
    std::string gid;
    std::string creator_name;
    std::string creator_id;
    std::string user_face;
    std::string create_time;
    std::string content;
    // Text here, where the topic record holds numbers.
    std::string fb_balance;
    std::string fy_balance;
    std::vector<CTopicCommentsModel> comments;
};

}  // namespace pro
